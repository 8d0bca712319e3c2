// Finding one text inside another, for every operation that searches a
// text (CONTAINS, split, replace): in time linear in the text and the
// searched-for text together, whatever they hold, so that the steps these
// operations count by text size (text_steps) are the work they do.
//
// The search looks for the first byte of the searched-for text with memchr
// and compares the place found (its second byte, then, when that matches,
// the place whole), as long as the bytes so compared stay below the bytes
// passed (plus one searched-for text): ordinary searches end there. Past
// that allowance it follows a partial match with the searched-for text's
// table of borders (the longest proper prefix of each of its prefixes that
// is also a suffix of it), made then in one pass over the searched-for
// text: a mismatch after a partial match moves on by that table, never
// back in the text. Each byte of the text is so looked
// at no more than three times. Byte-wise, so UTF-8 texts are found as
// their code points are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestravel {

class TextSearch {
 public:
  static constexpr size_t npos = std::string_view::npos;

  // Searches for `needle`, which must outlive the search.
  explicit TextSearch(std::string_view needle) : needle_(needle) {}
  TextSearch(const TextSearch&) = delete;
  TextSearch& operator=(const TextSearch&) = delete;

  // The offset of the first occurrence of the needle in `text` that starts
  // at `from` or later, or npos. An empty needle is found at `from` (at
  // most text.size()).
  size_t find(std::string_view text, size_t from = 0);

  // Bytes of texts looked at so far (each comparison, and each byte memchr
  // passed): the work of the searches, for tests.
  uint64_t compared() const { return compared_; }

 private:
  // Border lengths kept without an allocation up to this needle size.
  static constexpr size_t kInlineBorders = 64;

  // The longest proper border of needle[0, k], k + 1 bytes (k >= 1: a
  // one-byte prefix has none). The table is made at its first use.
  size_t border(size_t k) {
    if (!has_borders_) make_borders();
    return needle_.size() <= kInlineBorders ? inline_[k] : heap_[k];
  }
  void make_borders();

  std::string_view needle_;
  bool has_borders_ = false;
  std::array<uint32_t, kInlineBorders> inline_;
  std::vector<size_t> heap_;
  uint64_t compared_ = 0;
};

// Whether `needle` occurs in `text` (an empty needle does), by TextSearch.
bool contains_text(std::string_view text, std::string_view needle);

}  // namespace kestravel
