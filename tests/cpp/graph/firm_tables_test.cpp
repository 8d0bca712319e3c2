// The firm tables' insertions hash a key once: the probe that finds a new
// key absent hands its hash to the one that places it, and a key found is
// found by one probe. Counted with a hash that counts its calls, for each
// way a key goes in: a set's key made without a failure (placed by one
// probe), a set's key whose copy may fail (copied first, then placed by the
// hash taken), and a map's entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "graph/firm_hash_map.h"

namespace {

using kestravel::FirmHashMap;
using kestravel::FirmHashSet;

thread_local size_t t_hashes = 0;

struct CountingHash {
  size_t operator()(int64_t key) const {
    ++t_hashes;
    return absl::Hash<int64_t>()(key);
  }
};

// A key whose copy is not declared to be free of failures: a set copies it
// outside the table before it goes in.
struct Boxed {
  int64_t v;
  Boxed(int64_t value) : v(value) {}  // NOLINT: made from its value
  Boxed(const Boxed& other) : v(other.v) {}
  Boxed(Boxed&& other) noexcept = default;
  Boxed& operator=(const Boxed&) = default;
  Boxed& operator=(Boxed&&) noexcept = default;
  friend bool operator==(const Boxed& a, const Boxed& b) { return a.v == b.v; }
};
static_assert(!std::is_nothrow_copy_constructible_v<Boxed>);
struct CountingBoxedHash {
  size_t operator()(const Boxed& key) const { return CountingHash()(key.v); }
};

TEST(FirmTables, AnInsertionHashesItsKeyOnce) {
  constexpr int64_t kKeys = 5000;
  auto count = [](auto&& insert) {
    // Room first: a growth hashes every key again, as any table's does.
    t_hashes = 0;
    for (int64_t k = 0; k < kKeys; ++k) insert(k);
    return t_hashes;
  };
  {
    FirmHashSet<int64_t, CountingHash> set;
    set.reserve(kKeys);
    EXPECT_EQ(count([&](int64_t k) { EXPECT_TRUE(set.insert(k).second); }), size_t{kKeys}) << "new keys";
    EXPECT_EQ(count([&](int64_t k) { EXPECT_FALSE(set.insert(k).second); }), size_t{kKeys}) << "keys held";
  }
  {
    FirmHashSet<Boxed, CountingBoxedHash, std::equal_to<Boxed>> set;
    set.reserve(kKeys);
    auto insert = [&](int64_t k) {
      const Boxed key(k);  // copied in: a copy that may fail
      return set.insert(key).second;
    };
    EXPECT_EQ(count([&](int64_t k) { EXPECT_TRUE(insert(k)); }), size_t{kKeys}) << "new keys copied first";
    EXPECT_EQ(count([&](int64_t k) { EXPECT_FALSE(insert(k)); }), size_t{kKeys}) << "keys held, copied first";
  }
  {
    FirmHashMap<int64_t, std::vector<int>, CountingHash> map;
    map.reserve(kKeys);
    EXPECT_EQ(count([&](int64_t k) { EXPECT_TRUE(map.try_emplace(k, 3, 1).second); }), size_t{kKeys})
        << "new entries";
    EXPECT_EQ(count([&](int64_t k) { EXPECT_FALSE(map.try_emplace(k).second); }), size_t{kKeys})
        << "entries held";
  }
}

}  // namespace
