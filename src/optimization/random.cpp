/*
 * Produces random words from ChaCha12 blocks and shapes them into doubles, bounded integers and
 * normal draws. A generator is keyed either from the operating system, with a byte budget that
 * forces a new key, or from a 64-bit seed, with no budget. thread_rng() hands out the thread's
 * override when a guard has set one, otherwise the thread's own generator, built on first use.
 */
#include "optimization/random.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <random>

#include <sys/random.h>

namespace kestravel {

namespace {

inline void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                          std::uint32_t& d) {
  a += b; d ^= a; d = std::rotl(d, 16);
  c += d; b ^= c; b = std::rotl(b, 12);
  a += b; d ^= a; d = std::rotl(d, 8);
  c += d; b ^= c; b = std::rotl(b, 7);
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Four splitmix64 outputs fill the eight key words, low half first; another order would change
// every seeded sequence.
std::array<std::uint32_t, 8> key_from_seed(std::uint64_t seed) {
  std::array<std::uint32_t, 8> key{};
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < key.size(); i += 2) {
    std::uint64_t w = splitmix64(state);
    key[i] = static_cast<std::uint32_t>(w);
    key[i + 1] = static_cast<std::uint32_t>(w >> 32);
  }
  return key;
}

std::array<std::uint32_t, 8> key_from_os() {
  std::array<std::uint32_t, 8> key{};
  auto* bytes = reinterpret_cast<unsigned char*>(key.data());
  std::size_t want = sizeof(key);
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop goes on from got. Zero or an
  // error ends it, and the fallback then rewrites the whole key.
  while (got < want) {
    ssize_t n = getrandom(bytes + got, want - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < want) {
    // getrandom is unavailable: fall back on the library's device.
    std::random_device device;
    for (auto& word : key) word = device();
  }
  return key;
}

thread_local Rng* tl_override = nullptr;

Rng& own_thread_rng() {
  thread_local Rng rng;
  return rng;
}

}  // namespace

ChaCha12Stream::ChaCha12Stream(const std::array<std::uint32_t, 8>& key,
                               std::uint64_t stream)
    : key_(key), stream_(stream) {}

void ChaCha12Stream::refill() {
  for (std::size_t block = 0; block < 4; ++block) {
    std::array<std::uint32_t, 16> input{
        0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u,
        key_[0], key_[1], key_[2], key_[3],
        key_[4], key_[5], key_[6], key_[7],
        static_cast<std::uint32_t>(counter_), static_cast<std::uint32_t>(counter_ >> 32),
        static_cast<std::uint32_t>(stream_), static_cast<std::uint32_t>(stream_ >> 32)};
    std::array<std::uint32_t, 16> x = input;
    // Each pass is two rounds, columns then diagonals, so six passes make the twelve.
    for (int round = 0; round < 12; round += 2) {
      quarter_round(x[0], x[4], x[8], x[12]);
      quarter_round(x[1], x[5], x[9], x[13]);
      quarter_round(x[2], x[6], x[10], x[14]);
      quarter_round(x[3], x[7], x[11], x[15]);
      quarter_round(x[0], x[5], x[10], x[15]);
      quarter_round(x[1], x[6], x[11], x[12]);
      quarter_round(x[2], x[7], x[8], x[13]);
      quarter_round(x[3], x[4], x[9], x[14]);
    }
    for (std::size_t i = 0; i < 16; ++i) buffer_[block * 16 + i] = x[i] + input[i];
    ++counter_;
  }
  index_ = 0;
}

Rng::Rng() { rekey_from_os(); }

Rng Rng::from_seed(std::uint64_t seed, std::uint64_t stream) {
  Rng rng{Unkeyed{}};
  rng.stream_ = ChaCha12Stream(key_from_seed(seed), stream);
  rng.seeded_ = true;
  return rng;
}

void Rng::rekey_from_os() {
  // The new stream starts with its buffer marked used up, so no word made with the old key is
  // handed out after this.
  stream_ = ChaCha12Stream(key_from_os(), 0);
  bytes_left_ = kReseedBytes;
  seeded_ = false;
}

std::uint32_t Rng::next_u32() {
  if (!seeded_) {
    if (bytes_left_ < 4) rekey_from_os();
    bytes_left_ -= 4;
  }
  return stream_.next_u32();
}

std::uint64_t Rng::next_u64() {
  std::uint64_t lo = next_u32();
  std::uint64_t hi = next_u32();
  return lo | (hi << 32);
}

double Rng::uniform(double a, double b) {
  if (!(a < b)) return a;
  double width = b - a;
  // Bounded redraws: rounding lands on b only for a few fractions near 1.
  for (int attempt = 0; attempt < 64; ++attempt) {
    double u = static_cast<double>(next_u64() >> 12) * 0x1.0p-52;
    // With a = -1e308 and b = 1e308 the width overflows to infinity; the weighted sum stays
    // finite, giving -5e307 for u = 0.25.
    double v = std::isfinite(width) ? u * width + a : a * (1.0 - u) + b * u;
    if (v < b && v >= a) return v;
  }
  return a;
}

std::uint64_t Rng::below(std::uint64_t n) {
  if (n == 0) return 0;
  // Lemire's multiply-and-reject.
  std::uint64_t x = next_u64();
  unsigned __int128 m = static_cast<unsigned __int128>(x) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    // This is 2^64 mod n. For n = 3 it is 1, so only x = 0 is redrawn and the other 2^64 - 1 words
    // split evenly in three. Since the threshold is below n, the test above skips the division for
    // most draws when n is small.
    std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      x = next_u64();
      m = static_cast<unsigned __int128>(x) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

double Rng::standard_normal() {
  // Box-Muller; u1 lies in (0, 1] so the logarithm is finite.
  double u1 = 1.0 - uniform01();
  double u2 = uniform01();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

Rng& thread_rng() { return tl_override != nullptr ? *tl_override : own_thread_rng(); }

// Replaces the thread's own generator only; while a ScopedThreadRng is active, thread_rng() still
// returns the override.
void seed_thread_rng_for_testing(std::uint64_t seed) { own_thread_rng() = Rng::from_seed(seed); }

void reseed_thread_rng_from_os() { own_thread_rng() = Rng(); }

// The shift by one keeps task 0 off stream 0, which from_seed uses by default for the same key.
Rng derive_task_rng(std::uint64_t key, std::uint64_t index) {
  return Rng::from_seed(key, index + 1);
}

// Keeps a pointer, not a copy: `rng` must outlive the guard, and nested guards must end in reverse
// order.
ScopedThreadRng::ScopedThreadRng(Rng& rng) : previous_(tl_override) { tl_override = &rng; }

ScopedThreadRng::~ScopedThreadRng() { tl_override = previous_; }

}  // namespace kestravel
