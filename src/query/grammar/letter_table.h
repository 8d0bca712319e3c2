// The LETTER character class: Unicode General Category L, Unicode 17.0.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestravel::grammar_detail {

struct LetterRange {
  std::uint32_t lo, hi;  // inclusive
};

extern const LetterRange kLetterRanges[];
extern const std::size_t kLetterRangeCount;
extern const std::size_t kLetterCodePointCount;

// True when the code point belongs to General Category L.
bool is_letter(std::uint32_t cp);

}  // namespace kestravel::grammar_detail
