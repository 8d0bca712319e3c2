/*
 * Builds the shared text behind relationship type handles and turns names and other text into the
 * spellings that debug output and messages use. Debug quoting works code point by code point and
 * asks ICU about those from 0x7F up, while name quoting tests one leading character and then plain
 * bytes. The label and property pair joins two names, each quoted on its own.
 */
#include "graph/ids.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "graph/utf8.h"
#include "graph/message_text.h"

namespace kestravel {
namespace {

// Characters written as \u{hex} in debug text: controls, format characters,
// surrogates, private use, unassigned code points, line, paragraph and space
// separators other than the plain blank, and combining (grapheme-extending)
// characters.
bool needs_escape(char32_t cp) {
  if (cp == U' ') return false;
  // 0x7F is a control character too, so it is left to the ICU lookup below.
  if (cp < 0x7F) return cp < 0x20;
  auto c = static_cast<UChar32>(cp);
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

}  // namespace

EdgeType::EdgeType(std::string name) {
  // An empty name allocates nothing, so the handle equals the default one by address. Otherwise
  // the count starts at 1 for this handle.
  if (!name.empty()) rep_ = new Rep{{1}, std::move(name)};
}

const std::string& EdgeType::empty_text() noexcept {
  static const std::string empty;
  return empty;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  size_t i = 0;
  while (i < text.size()) {
    // decode moves i past what it read; nothing else advances the loop.
    char32_t cp = utf8::decode(text, i);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      default:
        if (needs_escape(cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          utf8::append(out, cp);
        }
    }
  }
  out += "\"";
  return out;
}

std::string name_as_written(std::string_view name) { return name_as_written(name, NameQuotes::WhenNeeded); }

std::string name_as_written(std::string_view name, NameQuotes quotes) {
  bool plain = quotes == NameQuotes::WhenNeeded && !name.empty();
  size_t i = 0;
  if (plain) {
    // The first character may be any Unicode letter, but the loop below checks the rest as ASCII
    // bytes: é1 stays plain, while aé goes between backticks.
    const char32_t first = utf8::decode(name, i);
    plain = first == U'_' || (U_GET_GC_MASK(static_cast<UChar32>(first)) & U_GC_L_MASK) != 0;
  }
  for (; plain && i < name.size(); ++i) {
    const char c = name[i];
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  if (plain) return std::string(name);
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

std::string label_property_text(std::string_view label, std::string_view property) {
  std::string out = ":";
  out += name_as_written(label);
  out += '(';
  out += name_as_written(property);
  out += ')';
  return out;
}

}  // namespace kestravel
