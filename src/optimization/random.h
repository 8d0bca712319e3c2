// Per-thread random numbers.
//
// Every thread owns one generator: a ChaCha stream cipher with 12 rounds used
// as a random-bit source, keyed from the operating system and rekeyed from it
// after a fixed amount of output. `thread_rng()` hands out the calling
// thread's generator. Nothing here is shared between threads.
//
// Tests need repeatable sequences: `seed_thread_rng_for_testing` replaces the
// calling thread's generator by one keyed from a number and stops rekeying
// until `reseed_thread_rng_from_os` is called. Work that the calling thread
// hands to the data-parallel pool stays repeatable too: see
// `derive_task_rng` and `ScopedThreadRng`, used by optimization/parallel.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestravel {

// The raw ChaCha12 block stream: 64 32-bit words (four 16-word blocks) per
// refill, 64-bit block counter, 64-bit stream id.
class ChaCha12Stream {
 public:
  ChaCha12Stream() = default;
  ChaCha12Stream(const std::array<std::uint32_t, 8>& key, std::uint64_t stream);

  std::uint32_t next_u32() {
    if (index_ == buffer_.size()) refill();
    return buffer_[index_++];
  }

 private:
  void refill();

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::uint64_t stream_ = 0;
  std::array<std::uint32_t, 64> buffer_{};
  std::size_t index_ = 64;
};

class Rng {
 public:
  // Keyed from the operating system; rekeyed from it every kReseedBytes.
  Rng();
  // Keyed from `seed` (and `stream`); never rekeyed. Same seed, same draws.
  static Rng from_seed(std::uint64_t seed, std::uint64_t stream = 0);

  bool is_seeded() const { return seeded_; }

  // Raw output: a 64-bit word is two consecutive 32-bit words, low first.
  std::uint32_t next_u32();
  std::uint64_t next_u64();

  // Uniform in [0, 1) at 53-bit resolution.
  double uniform01() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }
  // Uniform in [a, b) for a < b: a 52-bit fraction scaled onto the interval,
  // redrawn when rounding lands on b. Returns a when the interval is empty or
  // not a number; an interval too wide for its width to be finite is still
  // sampled without overflow.
  double uniform(double a, double b);
  // Uniform integer in [0, n), unbiased; 0 when n is 0.
  std::uint64_t below(std::uint64_t n);
  // A fair coin.
  bool coin() { return next_u64() < (std::uint64_t{1} << 63); }
  // 1 or 2 with equal chance.
  int one_or_two() { return coin() ? 1 : 2; }
  // Normal draws; `sd` must be finite (a negative one mirrors the draw).
  double standard_normal();
  double normal(double mean, double sd) { return mean + sd * standard_normal(); }

  static constexpr std::uint64_t kReseedBytes = 32 * 1024;

 private:
  struct Unkeyed {};
  explicit Rng(Unkeyed) {}
  void rekey_from_os();

  ChaCha12Stream stream_;
  std::uint64_t bytes_left_ = 0;
  bool seeded_ = false;
};

// The generator of the calling thread (or the one a ScopedThreadRng put in
// its place).
Rng& thread_rng();

// Test hook: key the calling thread's own generator from `seed`.
void seed_thread_rng_for_testing(std::uint64_t seed);
// Go back to a generator keyed from the operating system.
void reseed_thread_rng_from_os();

// A generator for task `index` of a parallel step whose key `key` was drawn
// from the seeded generator of the thread that started the step.
Rng derive_task_rng(std::uint64_t key, std::uint64_t index);

// Puts `rng` in place of the calling thread's generator for the lifetime of
// the guard. Guards nest.
class ScopedThreadRng {
 public:
  explicit ScopedThreadRng(Rng& rng);
  ~ScopedThreadRng();
  ScopedThreadRng(const ScopedThreadRng&) = delete;
  ScopedThreadRng& operator=(const ScopedThreadRng&) = delete;

 private:
  Rng* previous_;
};

}  // namespace kestravel
