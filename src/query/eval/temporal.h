// Calendar helpers and the strict readers of date-time, date and duration
// texts used by the temporal functions. Every instant is UTC milliseconds
// since the Unix epoch, on the proleptic Gregorian calendar.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "graph/clock.h"
#include "graph/property.h"
#include "query/eval/value.h"

namespace kestravel {

inline constexpr int64_t kMillisPerSecond = 1000;
inline constexpr int64_t kMillisPerDay = 86'400'000;
// Years a calendar value may name.
inline constexpr int64_t kMinCalendarYear = -32767;
inline constexpr int64_t kMaxCalendarYear = 32767;

// True when year, month and day name a real date within the calendar years.
bool is_valid_civil_date(int64_t year, int64_t month, int64_t day);
// Days since 1970-01-01 of a valid date.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

// The milliseconds since the last UTC midnight. The current UTC time in
// epoch milliseconds is now_millis() (graph/clock.h), which tests can set.
int64_t millis_since_midnight(int64_t millis);

// A date-time text: RFC 3339 with an offset ("2024-01-15T12:00:00+02:00",
// separator T, t or space, optional fraction, Z or z or a numeric offset),
// else "YYYY-MM-DDTHH:MM:SS" read as UTC. Nothing else is accepted: no
// surrounding blanks, four-digit years, two-digit fields. Fractions below
// the millisecond are dropped (rounding down).
std::optional<int64_t> parse_datetime_text(std::string_view text);
// "YYYY-MM-DD", the whole text: midnight UTC of that date.
std::optional<int64_t> parse_date_text(std::string_view text);

// An ISO 8601 period: optional blanks, an optional sign, P, date components
// Y, M, W, D and, after T, time components H, M, S, each at most once and in
// that order, at least one in all; a component's number may carry its own
// sign, and the last component may carry a fraction (. or ,). Letters match
// in either case. Years count 12 months, weeks 7 days, hours 3600 seconds,
// minutes 60 seconds, the whole part of each product taken; the fraction of
// the seconds gives the nanoseconds, with the seconds' sign. The alternative
// form PYYYY-MM-DD[Thh:mm:ss[.f]] is read too, each field with its fixed
// digits and below its carry-over point (months to 12, days to 30, hours to
// 24, minutes and seconds to 59): P2012-02-02T14:37:21 is
// P2012Y2M2DT14H37M21S. Anything else,
// or a total beyond 64 bits, is the RuntimeError
// "Invalid duration format: {}" holding the trimmed text as an error echoes
// it (shown_text, query/grammar/shown_text.h).
EvalResult<Duration> parse_duration(std::string_view text);

// The Duration from a to b (milliseconds): months 0, whole days, the seconds
// left within the day and the nanoseconds left within the second, all with
// the sign of b - a. A difference beyond 64 bits is "Integer overflow".
EvalResult<Duration> duration_between(int64_t a, int64_t b);

}  // namespace kestravel
