// Streaming 64-bit hashers that consume the byte sequence a value feeds
// (see PropertyValue::hash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestravel {

// FNV-1a over the bytes, with a final avalanche so that the low bits are
// usable as bucket indexes. Deterministic across runs and processes.
class FixedHasher {
 public:
  explicit FixedHasher(uint64_t seed = 0) : state_(0xcbf29ce484222325ULL ^ seed) {}

  void write(const void* data, size_t size) {
    auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
      state_ ^= p[i];
      state_ *= 0x100000001b3ULL;
    }
  }
  void write_u8(uint8_t v) { write(&v, 1); }
  void write_u32(uint32_t v) { write_le(v); }
  void write_u64(uint64_t v) { write_le(v); }
  void write_i64(int64_t v) { write_le(static_cast<uint64_t>(v)); }

  uint64_t finish() const {
    uint64_t h = state_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

 private:
  template <typename T>
  void write_le(T v) {
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    write(bytes, sizeof(T));
  }

  uint64_t state_;
};

}  // namespace kestravel
