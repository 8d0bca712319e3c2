#include "query/eval/text_search.h"

#include <cassert>
#include <cstring>

namespace kestravel {

TextSearch::TextSearch(std::string_view needle) : needle_(needle) {
  const size_t m = needle.size();
  if (m > kInlineBorders) heap_.resize(m);
  auto set = [&](size_t k, size_t length) {
    if (heap_.empty()) inline_[k] = static_cast<uint32_t>(length);
    else heap_[k] = length;
  };
  // The classic pass: the border of needle[0, k] extends a border of
  // needle[0, k - 1], the longest that the next byte extends.
  size_t length = 0;
  for (size_t k = 1; k < m; ++k) {
    while (length > 0 && needle[k] != needle[length]) length = border(length - 1);
    if (needle[k] == needle[length]) ++length;
    set(k, length);
  }
}

size_t TextSearch::find(std::string_view text, size_t from) {
  const size_t m = needle_.size();
  const size_t n = text.size();
  if (from > n) return npos;
  if (m == 0) return from;
  size_t matched = 0;  // bytes of the needle matched just before text[i]
  size_t i = from;
  while (n - i >= m - matched) {
    if (matched == 0) {
      // The next byte that can begin a match, among those that leave room
      // for the rest of the needle.
      const size_t span = n - i - m + 1;
      const void* hit = std::memchr(text.data() + i, needle_[0], span);
      if (hit == nullptr) {
        compared_ += span;
        return npos;
      }
      const auto at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      compared_ += at - i + 1;
      i = at + 1;
      matched = 1;
    } else {
      ++compared_;
      if (text[i] == needle_[matched]) {
        ++i;
        ++matched;
      } else {
        // text[i] is looked at again, against a shorter prefix.
        matched = border(matched - 1);
      }
    }
    if (matched == m) return i - m;
  }
  return npos;
}

bool contains_text(std::string_view text, std::string_view needle) {
  return TextSearch(needle).find(text) != TextSearch::npos;
}

}  // namespace kestravel
