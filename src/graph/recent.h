// RecentByText: the few values a lookup by text found last, tried before
// the lookup itself when the same few texts come again and again (the
// relationship types of a bulk load, taken in any order).
#pragma once

#include <cstddef>
#include <string_view>

namespace kestravel {

// Holds up to N values; a new one takes the place of the oldest. The owner
// says how to get a value's text, and empties the cache whenever a held
// value may no longer be valid (pointers into a map that grew, a cleared
// table).
template <typename V, size_t N>
class RecentByText {
 public:
  // The held value whose text (text_of(value)) equals `text`, or nullptr;
  // valid until the next add() or clear().
  template <typename TextOf>
  const V* find(std::string_view text, TextOf&& text_of) const {
    for (size_t i = 0; i < used_; ++i) {
      if (text_of(values_[i]) == text) return &values_[i];
    }
    return nullptr;
  }
  void add(V value) {
    values_[next_] = value;
    next_ = next_ + 1 == N ? 0 : next_ + 1;
    if (used_ < N) ++used_;
  }
  void clear() {
    used_ = 0;
    next_ = 0;
  }

 private:
  V values_[N] = {};
  size_t used_ = 0;
  size_t next_ = 0;
};

}  // namespace kestravel
