// How an error shows a text it echoes: the line of a statement that failed
// to parse, and a name, a URL or a value that was refused. A short text is
// shown whole; a long one only in part, with kShownEllipsis where it was
// cut, so that no error carries more than a few hundred characters of what
// it was given, however long that was.
//
// Characters are UTF-8 code points; a byte that starts no valid sequence
// counts as one character. A cut never splits a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestravel {

inline constexpr std::size_t kShownContext = 150;
inline constexpr std::string_view kShownEllipsis = "\u2026";

// The part of `line` an error shows around byte `position` (at most
// line.size()), `chars_before` being the number of characters before it.
// A line of at most 6 * kShownContext bytes is shown whole. A longer one
// is shown from kShownContext characters before the position (from its
// start when there are no more) to kShownContext characters after it (to
// its end when no more than one byte would be left out).
struct ShownRange {
  std::size_t from = 0;        // byte offset in the line
  std::size_t to = 0;          // byte offset in the line, one past the end
  std::size_t cut_before = 0;  // characters left out before `from`
};
ShownRange shown_range(std::string_view line, std::size_t position, std::size_t chars_before);

// The text as an error echoes it: whole when it has at most
// 6 * kShownContext bytes, else its first kShownContext characters and
// kShownEllipsis (shown_range at position 0).
std::string shown_text(std::string_view text);

}  // namespace kestravel
