/*
 * Finds which bytes of a long text an error echoes by stepping over whole characters from a
 * position; shown_text takes that range from the start and adds the ellipsis.
 */
#include "query/grammar/shown_text.h"

#include <cstdint>

#include "query/grammar/runtime.h"

namespace kestravel {

ShownRange shown_range(std::string_view line, std::size_t position, std::size_t chars_before) {
  ShownRange range{0, line.size(), 0};
  if (line.size() <= 6 * kShownContext) return range;
  const auto* s = reinterpret_cast<const unsigned char*>(line.data());
  const auto n = static_cast<std::uint32_t>(line.size());
  if (chars_before > kShownContext) {
    // Walk back kShownContext characters from the position.
    std::size_t p = position, k = 0;
    while (k < kShownContext && p > 0) {
      --p;
      while (p > 0 && (s[p] & 0xC0) == 0x80) --p;
      ++k;
    }
    // With 400 characters before the position, the range starts 150 back and cut_before is 250.
    range.from = p;
    range.cut_before = chars_before - kShownContext;
  }
  std::size_t p = position, k = 0;
  while (k < kShownContext && p < line.size()) {
    std::uint32_t len;
    grammar_detail::decode(s, n, static_cast<std::uint32_t>(p), &len);
    p += len;
    ++k;
  }
  // In a 901-byte ASCII line at position 750, p stops at 900 and the last byte is kept.
  if (p < line.size() && line.size() - p > 1) range.to = p;
  return range;
}

// 150 characters take at most 600 bytes, so the walk ends inside the prefix; its extra byte tells
// a longer text from one of exactly 900.
std::string shown_text(std::string_view text) {
  // The first 6 * kShownContext + 1 bytes decide the range as the whole
  // text would, however long that is.
  const ShownRange range = shown_range(text.substr(0, 6 * kShownContext + 1), 0, 0);
  std::string out(text.substr(0, range.to));
  if (range.to < text.size()) out += kShownEllipsis;
  return out;
}

}  // namespace kestravel
