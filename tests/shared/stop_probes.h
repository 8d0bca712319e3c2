// A stop probe for tests (query/eval/deadline.h): it counts its polls and
// stops the call from its n-th poll on, setting the call's cancel flag as a
// signal handler that raises at that moment would.
#pragma once

#include <cstdint>
#include <limits>

#include "query/eval/deadline.h"

namespace kestravel::testing {

class CountingProbe final : public StopProbe {
 public:
  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

  // Stops from poll `stop_from` on (1: the first); kNever: never.
  CountingProbe(CancelFlag& flag, uint64_t stop_from) : flag_(flag), stop_from_(stop_from) {}

  bool poll() override {
    if (++polls_ < stop_from_) return false;
    flag_.store(true);
    return true;
  }
  uint64_t polls() const { return polls_; }

 private:
  CancelFlag& flag_;
  const uint64_t stop_from_;
  uint64_t polls_ = 0;
};

}  // namespace kestravel::testing
