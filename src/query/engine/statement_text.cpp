// Script text: comments, statements, white space and the parse cache key.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/utf8.h"
#include "query/engine/engine.h"
#include "query/eval/deadline.h"

namespace kestravel {

bool TextScanStop::count() {
  auto going = count_query_steps(bytes_ / kBytesPerStep);
  bytes_ %= kBytesPerStep;
  if (!going) error_ = std::move(going.error());
  return going.has_value();
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

namespace {

// The byte length of the white-space code point at text[i], or 0.
// White space among the ASCII bytes: the one-byte code points of
// is_white_space.
bool is_ascii_white_space(unsigned char byte) { return (byte >= 0x09 && byte <= 0x0D) || byte == 0x20; }

bool is_ascii(unsigned char byte) { return byte < 0x80; }

size_t white_space_at(std::string_view text, size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (is_ascii(byte)) return is_ascii_white_space(byte) ? 1 : 0;
  size_t next = i;
  char32_t cp = utf8::decode(text, next);
  return is_white_space(cp) ? next - i : 0;
}

// The byte length of the white-space code point that ends text[..end], or 0.
size_t white_space_before(std::string_view text, size_t end) {
  const auto last = static_cast<unsigned char>(text[end - 1]);
  if (is_ascii(last)) return is_ascii_white_space(last) ? 1 : 0;
  size_t start = end - 1;
  // Back over at most three continuation bytes to the code point's start.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  size_t next = start;
  char32_t cp = utf8::decode(text, next);
  return next == end && is_white_space(cp) ? end - start : 0;
}

// The quote state both scans of a script share: single and double quotes,
// each toggling only outside the other kind, and a backslash that protects
// the next byte (inside quotes and out). Feed it the bytes in order; it says
// whether a byte is outside quotes and not protected.
class QuoteScan {
 public:
  // True when `c` is an ordinary byte outside quotes (not a quote, not a
  // backslash, not protected); updates the state.
  bool plain(char c) {
    if (escape_) {
      escape_ = false;
      return false;
    }
    if (c == '\\') {
      escape_ = true;
      return false;
    }
    if (c == '"' && !in_single_) {
      in_double_ = !in_double_;
      return false;
    }
    if (c == '\'' && !in_double_) {
      in_single_ = !in_single_;
      return false;
    }
    return !in_single_ && !in_double_;
  }
  void clear_quotes() {
    in_single_ = false;
    in_double_ = false;
  }

 private:
  bool in_single_ = false;
  bool in_double_ = false;
  bool escape_ = false;
};

}  // namespace

std::string_view trim_white_space(std::string_view text, TextScanStop* stop) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = white_space_at(text, begin);
    if (n == 0) break;
    if (stop != nullptr && !stop->passed(n)) return {};
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t n = white_space_before(text, end);
    if (n == 0) break;
    if (stop != nullptr && !stop->passed(n)) return {};
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string strip_comments(std::string_view text, TextScanStop* stop) {
  // Every comment starts with a slash.
  if (text.find('/') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  QuoteScan quotes;
  size_t i = 0;
  size_t counted = 0;
  while (i < text.size()) {
    if (stop != nullptr && !stop->passed(i - std::exchange(counted, i))) return out;
    char c = text[i];
    if (!quotes.plain(c) || c != '/' || i + 1 == text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    char next = text[i + 1];
    if (next == '/') {
      size_t line_end = text.find('\n', i + 2);
      if (line_end == std::string_view::npos) break;
      i = line_end;  // the line feed is copied by the next round
      continue;
    }
    if (next == '*') {
      // The closing pair's asterisk comes after the opening one: "/*/" does
      // not close itself.
      size_t close = text.find("*/", i + 2);
      out.push_back(' ');
      if (close == std::string_view::npos) break;
      i = close + 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::vector<std::string_view> split_statements(std::string_view text, TextScanStop* stop) {
  std::vector<std::string_view> statements;
  auto add = [&](size_t begin, size_t end) {
    std::string_view statement = trim_white_space(text.substr(begin, end - begin), stop);
    if (!statement.empty()) statements.push_back(statement);
  };
  // Without a semicolon, quotes and backslashes cut nothing.
  if (text.find(';') == std::string_view::npos) {
    add(0, text.size());
    return statements;
  }
  QuoteScan quotes;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (stop != nullptr && !stop->passed(1)) return statements;
    if (quotes.plain(text[i]) && text[i] == ';') {
      add(start, i);
      start = i + 1;
      quotes.clear_quotes();
    }
  }
  add(start, text.size());
  return statements;
}

namespace {

// True when the statement is its own key: ASCII, and no white space but
// single blanks between other bytes (inside quotes or out, the key then
// copies every byte).
bool is_key_form(std::string_view statement, TextScanStop* stop) {
  if (statement.empty()) return true;
  if (statement.front() == ' ' || statement.back() == ' ') return false;
  char previous = 0;
  for (char c : statement) {
    if (stop != nullptr && !stop->passed(1)) return false;
    const auto byte = static_cast<unsigned char>(c);
    if (!is_ascii(byte) || (is_ascii_white_space(byte) && byte != ' ') || (byte == ' ' && previous == ' ')) {
      return false;
    }
    previous = c;
  }
  return true;
}

}  // namespace

std::string parse_cache_key(std::string_view statement, TextScanStop* stop) {
  if (is_key_form(statement, stop)) return std::string(statement);
  std::string key;
  key.reserve(statement.size());
  bool pending_space = false;
  size_t i = 0;
  size_t counted = 0;
  while (i < statement.size()) {
    if (stop != nullptr && !stop->passed(i - std::exchange(counted, i))) return key;
    if (size_t n = white_space_at(statement, i); n != 0) {
      pending_space = true;
      i += n;
      continue;
    }
    if (pending_space && !key.empty()) key.push_back(' ');
    pending_space = false;
    char c = statement[i];
    if (c != '\'' && c != '"' && c != '`') {
      // The run of plain ASCII bytes from here, copied at once.
      size_t j = i + 1;
      while (j < statement.size()) {
        const auto byte = static_cast<unsigned char>(statement[j]);
        if (!is_ascii(byte) || is_ascii_white_space(byte) || byte == '\'' || byte == '"' || byte == '`') break;
        ++j;
      }
      key.append(statement, i, j - i);
      i = j;
      continue;
    }
    // Quoted text, up to the same quote character, copied unchanged.
    bool escapes = c != '`';
    size_t j = i + 1;
    while (j < statement.size() && statement[j] != c) {
      j += escapes && statement[j] == '\\' ? 2 : 1;
    }
    j = std::min(j + 1, statement.size());
    key.append(statement.substr(i, j - i));
    i = j;
  }
  return key;
}

}  // namespace kestravel
