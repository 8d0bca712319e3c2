/*
 * Turns date-time, date and duration texts into epoch milliseconds or Duration values, and splits
 * the distance between two instants into a Duration. Small readers share a cursor, `pos`, which
 * they move past what they accept; the parsers chain them and accept a text only if the cursor
 * reaches its end. Dates are validated before they are converted to day counts, because the
 * conversion checks nothing itself. A bad date or date-time gives nullopt, while a bad duration
 * gives a runtime error.
 */
#include "query/eval/temporal.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "graph/utf8.h"
#include "query/eval/functions_support.h"
#include "query/grammar/shown_text.h"

namespace kestravel {

bool is_valid_civil_date(int64_t year, int64_t month, int64_t day) {
  // The ranges are tested before the casts: std::chrono::year, month and day hold small integers,
  // so an oversized argument could otherwise turn into a valid-looking date. ymd.ok() then settles
  // month lengths and leap years, refusing 2023-02-29.
  if (year < kMinCalendarYear || year > kMaxCalendarYear) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(year)),
                                  std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  return ymd.ok();
}

// Checks nothing, so the date must have passed is_valid_civil_date first. 1970-01-02 gives 1 and
// 1969-12-31 gives -1.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(year)),
                                  std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

int64_t millis_since_midnight(int64_t millis) {
  // The remainder takes the sign of the dividend, so instants before 1970 need a day added: -1
  // becomes 86,399,999.
  int64_t r = millis % kMillisPerDay;
  return r < 0 ? r + kMillisPerDay : r;
}

namespace {

// Reads exactly `width` ASCII digits at text[pos].
bool fixed_digits(std::string_view text, size_t& pos, size_t width, int64_t& out) {
  // On failure neither pos nor out is changed; both are written only after the last digit has
  // passed.
  if (pos + width > text.size()) return false;
  int64_t v = 0;
  for (size_t k = 0; k < width; ++k) {
    char c = text[pos + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += width;
  out = v;
  return true;
}

bool expect_char(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// YYYY-MM-DD at pos; days since the epoch.
bool read_date(std::string_view text, size_t& pos, int64_t& days) {
  int64_t y, m, d;
  if (!fixed_digits(text, pos, 4, y) || !expect_char(text, pos, '-') ||
      !fixed_digits(text, pos, 2, m) || !expect_char(text, pos, '-') ||
      !fixed_digits(text, pos, 2, d)) {
    return false;
  }
  // Must come before days_from_civil, which relies on a real date.
  if (!is_valid_civil_date(y, m, d)) return false;
  days = days_from_civil(y, m, d);
  return true;
}

// HH:MM:SS at pos; milliseconds of the day.
bool read_time(std::string_view text, size_t& pos, int64_t& millis) {
  int64_t h, m, s;
  if (!fixed_digits(text, pos, 2, h) || !expect_char(text, pos, ':') ||
      !fixed_digits(text, pos, 2, m) || !expect_char(text, pos, ':') ||
      !fixed_digits(text, pos, 2, s)) {
    return false;
  }
  // 24:00:00 and a leap second such as 23:59:60 are refused, so the result stays below one day.
  if (h > 23 || m > 59 || s > 59) return false;
  millis = ((h * 60 + m) * 60 + s) * kMillisPerSecond;
  return true;
}

std::optional<int64_t> parse_rfc3339(std::string_view text) {
  size_t pos = 0;
  int64_t days = 0, time = 0;
  if (!read_date(text, pos, days)) return std::nullopt;
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return std::nullopt;
  }
  ++pos;
  if (!read_time(text, pos, time)) return std::nullopt;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t digits = 0;
    int64_t fraction_ms = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the third are read but not counted, so .98765 gives 987 ms.
      if (digits < 3) fraction_ms = fraction_ms * 10 + (text[pos] - '0');
      ++digits, ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Pads a short fraction to milliseconds: .5 reads as 5, then becomes 50 and 500.
    for (size_t k = digits; k < 3; ++k) fraction_ms *= 10;
    time += fraction_ms;
  }
  // An offset is required; a text that ends here is left to parse_naive_datetime.
  if (pos >= text.size()) return std::nullopt;
  int64_t offset_seconds = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int64_t sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int64_t oh, om;
    if (!fixed_digits(text, pos, 2, oh) || !expect_char(text, pos, ':') ||
        !fixed_digits(text, pos, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset_seconds = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // The text gives local time, so the offset is subtracted to reach UTC: 12:00:00+02:00 is
  // 43,200,000 - 7,200,000 = 36,000,000 ms into the day.
  return days * kMillisPerDay + time - offset_seconds * kMillisPerSecond;
}

std::optional<int64_t> parse_naive_datetime(std::string_view text) {
  size_t pos = 0;
  int64_t days = 0, time = 0;
  // Stricter than the offset form: only a capital T separates date and time, and a fraction fails
  // the end-of-text test.
  if (!read_date(text, pos, days) || !expect_char(text, pos, 'T') || !read_time(text, pos, time) ||
      pos != text.size()) {
    return std::nullopt;
  }
  return days * kMillisPerDay + time;
}

}  // namespace

std::optional<int64_t> parse_datetime_text(std::string_view text) {
  // No text fits both readers, since one needs an offset and the other ends after the seconds.
  if (auto v = parse_rfc3339(text)) return v;
  return parse_naive_datetime(text);
}

std::optional<int64_t> parse_date_text(std::string_view text) {
  size_t pos = 0;
  int64_t days = 0;
  // read_date stops after ten characters, so the end test is what refuses a date followed by a
  // time.
  if (!read_date(text, pos, days) || pos != text.size()) return std::nullopt;
  return days * kMillisPerDay;
}

// ---------------------------------------------------------------------------
// Durations

namespace {

std::string_view trim_unicode_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!is_unicode_space(utf8::decode(s, next))) break;
    begin = next;
  }
  // Decoding runs forward only, so `end` is moved past each character that is not a space, and
  // trailing blanks never move it. Inner blanks stay, and an all-blank text gives an empty view.
  size_t end = begin, i = begin;
  while (i < s.size()) {
    if (!is_unicode_space(utf8::decode(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One component's number: sign, whole part, and up to 18 fraction digits
// as numerator / 10^scale.
struct Number {
  // The sign is kept apart from the whole part because -0.5 has a whole part of 0, which could not
  // carry it.
  bool negative = false;
  __int128 whole = 0;
  int64_t fraction = 0;
  int64_t scale = 1;
  bool has_fraction = false;
};

constexpr __int128 kInt64Max = static_cast<__int128>(INT64_MAX);

bool read_number(std::string_view s, size_t& pos, Number& n) {
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    n.negative = s[pos] == '-';
    ++pos;
  }
  size_t digits = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // Past 2^64 the value is out of range anyway; stop growing.
    if (n.whole <= kInt64Max * 10) n.whole = n.whole * 10 + (s[pos] - '0');
    // Digits are still consumed once `whole` stops growing, so that the cursor reaches the unit;
    // parse_duration refuses such a number afterwards.
    ++pos, ++digits;
  }
  if (digits == 0) return false;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    size_t frac_digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Eighteen digits keep both fraction and scale within int64_t; later ones are read and
      // dropped. 1.25 gives whole 1, fraction 25, scale 100.
      if (frac_digits < 18) {
        n.fraction = n.fraction * 10 + (s[pos] - '0');
        n.scale *= 10;
      }
      ++pos, ++frac_digits;
    }
    if (frac_digits == 0) return false;
    n.has_fraction = true;
  }
  return true;
}

// Whole part of number x factor, with the number's sign.
__int128 scaled(const Number& n, int64_t factor) {
  // The fraction's share is truncated before the sign is applied, so 1.5 weeks is 7 + 35 / 10 = 10
  // days and -1.5 weeks is -10. What is cut off does not pass to a smaller unit: half a month adds
  // 0 months and no days.
  __int128 v = n.whole * factor + static_cast<__int128>(n.fraction) * factor / n.scale;
  return n.negative ? -v : v;
}

// The alternative form of a period, after its P: YYYY-MM-DD, optionally
// followed by Thh:mm:ss with an optional fraction of the seconds (. or ,,
// up to nine digits counted, as in the basic form). Every field has exactly
// its digits and no sign of its own, and each stays below the point where
// it would carry into the next: months 0-12, days 0-30, hours 0-24,
// minutes and seconds 0-59 (years 0000-9999). P0001-02-03T04:05:06 is
// P1Y2M3DT4H5M6S. The whole text must be read; nullopt otherwise.
std::optional<Duration> read_alternative_period(std::string_view s, size_t pos) {
  int64_t years, months, days, hours = 0, minutes = 0, secs = 0;
  if (!fixed_digits(s, pos, 4, years) || !expect_char(s, pos, '-') ||
      !fixed_digits(s, pos, 2, months) || !expect_char(s, pos, '-') ||
      !fixed_digits(s, pos, 2, days)) {
    return std::nullopt;
  }
  if (months > 12 || days > 30) return std::nullopt;
  int64_t nanos = 0;
  if (pos < s.size()) {
    if (upper_ascii(s[pos]) != 'T') return std::nullopt;
    ++pos;
    if (!fixed_digits(s, pos, 2, hours) || !expect_char(s, pos, ':') ||
        !fixed_digits(s, pos, 2, minutes) || !expect_char(s, pos, ':') ||
        !fixed_digits(s, pos, 2, secs)) {
      return std::nullopt;
    }
    if (hours > 24 || minutes > 59 || secs > 59) return std::nullopt;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      size_t digits = 0;
      int64_t scale = 1'000'000'000;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (digits < 9) {
          // Each digit is worth a tenth of the one before: .25 adds 200,000,000 and then
          // 50,000,000 nanoseconds.
          scale /= 10;
          nanos += (s[pos] - '0') * scale;
        }
        ++pos, ++digits;
      }
      if (digits == 0) return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
  }
  return Duration{years * 12 + months, days, (hours * 60 + minutes) * 60 + secs,
                  static_cast<int32_t>(nanos)};
}

}  // namespace

EvalResult<Duration> parse_duration(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  auto invalid = [&] { return runtime_error("Invalid duration format: " + shown_text(s)); };
  size_t pos = 0;
  bool negative = false;
  // This sign applies to the whole period, on top of the components' own signs: -P-1D is one day
  // forward.
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negative = s[pos] == '-';
    ++pos;
  }
  if (pos >= s.size() || upper_ascii(s[pos]) != 'P') return invalid();
  ++pos;
  // Four digits and a dash can only begin the alternative form.
  if (pos + 4 < s.size() && s[pos + 4] == '-' &&
      std::all_of(s.begin() + pos, s.begin() + pos + 4, [](char c) { return c >= '0' && c <= '9'; })) {
    std::optional<Duration> d = read_alternative_period(s, pos);
    // There is no return to the basic form, where a dash can never be a unit.
    if (!d) return invalid();
    if (negative) *d = Duration{-d->months, -d->days, -d->seconds, -d->nanos};
    return *d;
  }

  // Sums are kept in 128 bits so that a total may pass the 64-bit range and come back through a
  // component of opposite sign; only the final totals are tested.
  __int128 months = 0, days = 0, seconds = 0, nanos = 0;
  bool in_time = false;
  bool time_has_component = false;
  int components = 0;
  bool fraction_seen = false;
  // Units in their required order; a unit may follow only a lower index.
  static constexpr char kDateUnits[] = {'Y', 'M', 'W', 'D'};
  static constexpr char kTimeUnits[] = {'H', 'M', 'S'};
  int next_unit = 0;
  while (pos < s.size()) {
    if (upper_ascii(s[pos]) == 'T') {
      if (in_time) return invalid();
      in_time = true;
      // The time units have their own order, so M after T is minutes even when months came before.
      next_unit = 0;
      ++pos;
      continue;
    }
    if (fraction_seen) return invalid();  // only the last component has a fraction
    Number n;
    // A number with no unit after it, as in P12, is refused here, before s[pos] is read.
    if (!read_number(s, pos, n) || pos >= s.size()) return invalid();
    char unit = upper_ascii(s[pos++]);
    const char* units = in_time ? kTimeUnits : kDateUnits;
    int unit_count = in_time ? 3 : 4;
    int index = next_unit;
    while (index < unit_count && units[index] != unit) ++index;
    if (index == unit_count) return invalid();
    // The search starts after the last unit used, so P1D1Y and P1Y1Y both run off the list and
    // fail, while skipped units are fine.
    next_unit = index + 1;
    fraction_seen = n.has_fraction;
    ++components;
    if (in_time) time_has_component = true;
    // Past this bound `whole` may have stopped short of the number written, so it must not reach
    // the sums.
    if (n.whole > kInt64Max * 10) return invalid();
    if (!in_time) {
      switch (unit) {
        case 'Y': months += scaled(n, 12); break;
        case 'M': months += scaled(n, 1); break;
        case 'W': days += scaled(n, 7); break;
        default: days += scaled(n, 1); break;
      }
    } else {
      switch (unit) {
        case 'H': seconds += scaled(n, 3600); break;
        case 'M': seconds += scaled(n, 60); break;
        default: {
          seconds += scaled(n, 1);
          // The first nine fraction digits as nanoseconds.
          __int128 frac = static_cast<__int128>(n.fraction) * 1'000'000'000 / n.scale;
          // Assigned, not added, since S can occur only once. The nanoseconds follow the sign of
          // this component, not of the total: PT1H-0.5S gives 3600 seconds and -500,000,000
          // nanoseconds.
          nanos = n.negative ? -frac : frac;
          break;
        }
      }
    }
  }
  // Refuses a bare P, and a T with nothing after it, as in P1DT.
  if (components == 0 || (in_time && !time_has_component)) return invalid();
  // Negating before the range test lets -P9223372036854775808D through as the smallest int64_t,
  // while the same period without its minus is refused.
  if (negative) {
    months = -months, days = -days, seconds = -seconds, nanos = -nanos;
  }
  auto fits = [](__int128 v) { return v >= -kInt64Max - 1 && v <= kInt64Max; };
  // nanos needs no test: its magnitude is below 1,000,000,000, which fits int32_t.
  if (!fits(months) || !fits(days) || !fits(seconds)) return invalid();
  return Duration{static_cast<int64_t>(months), static_cast<int64_t>(days),
                  static_cast<int64_t>(seconds), static_cast<int32_t>(nanos)};
}

EvalResult<Duration> duration_between(int64_t a, int64_t b) {
  int64_t d;
  if (__builtin_sub_overflow(b, a, &d)) return runtime_error("Integer overflow");
  // Division truncates toward zero, so the parts share the sign of d. 90,061,500 ms gives 1 day,
  // 90,061 - 86,400 = 3,661 seconds and 500,000,000 nanoseconds; -1,500 ms gives 0 days, -1 second
  // and -500,000,000.
  int64_t days = d / kMillisPerDay;
  int64_t whole_seconds = d / kMillisPerSecond;
  int64_t seconds = whole_seconds - days * 86'400;
  int64_t nanos = (d - whole_seconds * kMillisPerSecond) * 1'000'000;
  return Duration{0, days, seconds, static_cast<int32_t>(nanos)};
}

}  // namespace kestravel
