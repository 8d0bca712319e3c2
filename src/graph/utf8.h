// Small UTF-8 helpers shared by the text forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestravel::utf8 {

// Decodes the code point starting at text[i] and advances i past it. Invalid
// or truncated sequences decode as U+FFFD, one byte at a time.
char32_t decode(std::string_view text, size_t& i);
void append(std::string& out, char32_t cp);

}  // namespace kestravel::utf8
