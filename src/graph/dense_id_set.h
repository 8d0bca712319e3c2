// DenseIdSet: the ids of one relationship type (or of one label), for ids
// that the store hands out densely.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestravel {

// A set of ids that the store hands out densely (relationship ids of one
// type): ids are grouped by their upper bits into pages of 65536; a page
// holds a sorted array of 16-bit offsets while it has at most 4096 members
// and a bitmap (8 KB) beyond, so a member costs at most 2 bytes (a page
// erased from while keeping its room may hold a bitmap of fewer, or an
// empty array's memory). Iteration is in ascending id order.
template <typename Id>
class DenseIdSet {
 public:
  bool insert(Id id) {
    const uint64_t page = id.value >> kPageShift;
    const auto off = static_cast<uint16_t>(id.value & kPageMask);
    if (page >= pages_.size()) pages_.resize(page + 1);
    Page& p = pages_[page];
    if (p.bits) {
      uint64_t& word = p.bits[off >> 6];
      const uint64_t bit = uint64_t{1} << (off & 63);
      if (word & bit) return false;
      word |= bit;
    } else {
      auto it = p.array.empty() || p.array.back() < off
                    ? p.array.end()
                    : std::lower_bound(p.array.begin(), p.array.end(), off);
      if (it != p.array.end() && *it == off) return false;
      if (p.array.size() < kArrayMax) {
        p.array.insert(it, off);
      } else {
        // The bitmap is made before the array goes: should memory run out,
        // the set stays as it was.
        to_bitmap(p);
        p.bits[off >> 6] |= uint64_t{1} << (off & 63);
      }
    }
    ++p.count;
    ++size_;
    return true;
  }

  // Removes the id; false when it was absent. With `keep_room` the page
  // keeps its form and its memory (no bitmap turns back into an array, no
  // emptied array is freed), so that erasing allocates nothing and inserting
  // the id again finds its room (see GraphStore's undo).
  bool erase(Id id, bool keep_room = false) {
    const uint64_t page = id.value >> kPageShift;
    if (page >= pages_.size()) return false;
    const auto off = static_cast<uint16_t>(id.value & kPageMask);
    Page& p = pages_[page];
    if (p.bits) {
      uint64_t& word = p.bits[off >> 6];
      const uint64_t bit = uint64_t{1} << (off & 63);
      if (!(word & bit)) return false;
      word &= ~bit;
      --p.count;
      if (!keep_room && p.count <= kArrayMax / 2) to_array(p);
    } else {
      auto it = std::lower_bound(p.array.begin(), p.array.end(), off);
      if (it == p.array.end() || *it != off) return false;
      p.array.erase(it);
      --p.count;
      if (!keep_room && p.array.empty()) p.array = std::vector<uint16_t>();
    }
    --size_;
    return true;
  }

  bool contains(Id id) const {
    const uint64_t page = id.value >> kPageShift;
    if (page >= pages_.size()) return false;
    const auto off = static_cast<uint16_t>(id.value & kPageMask);
    const Page& p = pages_[page];
    if (p.bits) return (p.bits[off >> 6] >> (off & 63)) & 1;
    return std::binary_search(p.array.begin(), p.array.end(), off);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls f(Id) for every member, ascending.
  template <typename F>
  void for_each(F&& f) const {
    for (uint64_t page = 0; page < pages_.size(); ++page) {
      const Page& p = pages_[page];
      const uint64_t base = page << kPageShift;
      if (p.bits) {
        for (uint64_t w = 0; w < kWords; ++w) {
          for (uint64_t word = p.bits[w]; word != 0; word &= word - 1) {
            f(Id{base + w * 64 + static_cast<uint64_t>(std::countr_zero(word))});
          }
        }
      } else {
        for (uint16_t off : p.array) f(Id{base + off});
      }
    }
  }

  // Calls f(Id) for min(k, size()) members spread evenly over the set,
  // ascending: those of rank floor(j * size() / k) for j = 0, 1, ...
  // Pages are skipped by their counts, so the cost follows k and the number
  // of pages, not the size of the set.
  template <typename F>
  void for_each_spread(size_t k, F&& f) const {
    if (k >= size_) {
      for_each(f);
      return;
    }
    size_t j = 0;
    uint64_t target = 0;  // the rank of the next member to hand out
    uint64_t first = 0;   // the rank of the page's first member
    for (uint64_t page = 0; page < pages_.size() && j < k; ++page) {
      const Page& p = pages_[page];
      const uint64_t base = page << kPageShift;
      size_t word = 0;
      uint64_t before = 0;  // members of the page in the words before `word`
      while (j < k && target < first + p.count) {
        const uint64_t local = target - first;
        if (p.bits) {
          while (before + static_cast<uint64_t>(std::popcount(p.bits[word])) <= local) {
            before += static_cast<uint64_t>(std::popcount(p.bits[word]));
            ++word;
          }
          uint64_t bits = p.bits[word];
          for (uint64_t skip = local - before; skip > 0; --skip) bits &= bits - 1;
          f(Id{base + word * 64 + static_cast<uint64_t>(std::countr_zero(bits))});
        } else {
          f(Id{base + p.array[local]});
        }
        ++j;
        target = static_cast<uint64_t>((static_cast<unsigned __int128>(j) * size_) / k);
      }
      first += p.count;
    }
  }

  void clear() {
    pages_.clear();
    size_ = 0;
  }

  size_t bytes() const {
    size_t total = pages_.capacity() * sizeof(Page);
    for (const Page& p : pages_) {
      total += p.bits ? kWords * sizeof(uint64_t) : p.array.capacity() * sizeof(uint16_t);
    }
    return total;
  }

 private:
  static constexpr unsigned kPageShift = 16;
  static constexpr uint64_t kPageMask = (uint64_t{1} << kPageShift) - 1;
  static constexpr size_t kWords = (size_t{1} << kPageShift) / 64;
  static constexpr size_t kArrayMax = 4096;

  struct Page {
    std::vector<uint16_t> array;
    std::unique_ptr<uint64_t[]> bits;
    uint32_t count = 0;
  };

  static void to_bitmap(Page& p) {
    p.bits = std::make_unique<uint64_t[]>(kWords);
    for (uint16_t off : p.array) p.bits[off >> 6] |= uint64_t{1} << (off & 63);
    p.array = std::vector<uint16_t>();
  }
  static void to_array(Page& p) {
    std::vector<uint16_t> array;
    array.reserve(p.count);
    for (size_t w = 0; w < kWords; ++w) {
      for (uint64_t word = p.bits[w]; word != 0; word &= word - 1) {
        array.push_back(static_cast<uint16_t>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
      }
    }
    p.array = std::move(array);
    p.bits.reset();
  }

  std::vector<Page> pages_;
  size_t size_ = 0;
};

}  // namespace kestravel
