/*
 * Calls the temporal query functions by name, the way a query would reach them, and compares each
 * result with an exact value or an exact error text. Datetimes are signed milliseconds since
 * 1970-01-01 UTC; durations keep months, days, seconds and nanoseconds apart. The tests go through
 * one fixture helper that passes its graph store along with the arguments. Functions that read the
 * current time are pinned with a test clock, except for one range check that works with whatever
 * time it gets. The calendar helpers are called directly at the end.
 */
#include <gtest/gtest.h>

#include "eval/functions_test_util.h"
#include "query/eval/temporal.h"

namespace kestravel::testing {
namespace {

// Both are UTC milliseconds. They differ by 37,800,000, which is 10 hours and 30 minutes.
constexpr int64_t k20240115T1030 = 1705314600000;
constexpr int64_t k20240115 = 1705276800000;

class TemporalTest : public ::testing::Test {
 protected:
  // The empty default for args lets a test reach the forms without arguments, such as
  // call("timestamp").
  EvalResult<Value> call(std::string_view name, std::initializer_list<Value> args = {}) {
    return Call(store, name, args);
  }
  // GoogleTest builds a new fixture object for each test, so no test sees a store used by another.
  GraphStore store;
};

TEST_F(TemporalTest, DatetimeTexts) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // An offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00Z, and 05:30 at -05:00 is
  // 10:30Z. A text without an offset is read as UTC. Fraction digits past the millisecond are cut,
  // not rounded, so .1239 gives 123. One millisecond before the epoch is -1.
  const Case cases[] = {
      {"2024-01-15T12:00:00+02:00", 1705312800000},
      {"2024-01-15T10:00:00Z", 1705312800000},
      {"2024-01-15T10:30:00Z", k20240115T1030},
      {"2024-01-15 10:30:00Z", k20240115T1030},
      {"2024-01-15t10:30:00z", k20240115T1030},
      {"2024-01-15T10:30:00", k20240115T1030},
      {"2024-01-15T10:30:00.250Z", k20240115T1030 + 250},
      {"2024-01-15T10:30:00.1239Z", k20240115T1030 + 123},
      {"2024-01-15T05:30:00-05:00", k20240115T1030},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-02-29T23:59:59Z", 1709251199000},
  };
  // localdatetime must give the same instant as datetime, so it applies the offset too instead of
  // keeping the written local hour.
  for (const Case& c : cases) {
    EXPECT_TRUE(IsValue(call("datetime", {S(c.text)}), DT(c.want))) << c.text;
    EXPECT_TRUE(IsValue(call("localdatetime", {S(c.text)}), DT(c.want))) << c.text;
  }
}

TEST_F(TemporalTest, DatetimeTextErrors) {
  // Fields need their full digits, surrounding spaces are not trimmed, and days are checked
  // against the month and leap year. A fraction is refused here when no zone follows it, although
  // whole seconds may stand without one. The message repeats the text unchanged, spaces included.
  for (const char* text : {"2024-01-15T10:30:00.5", "2024-01-15", "2024-1-15T10:30:00",
                           " 2024-01-15T10:30:00Z", "2024-01-15T10:30:00Z ", "2024-02-30T00:00:00Z",
                           "2023-02-29T00:00:00", "2024-01-15T24:00:00Z", "2024-01-15T10:60:00Z",
                           "2024-01-15T10:30:00+2:00", "2024-01-15T10:30:00.Z", "", "garbage"}) {
    EXPECT_TRUE(IsError(call("datetime", {S(text)}), std::string("Runtime error: Cannot parse datetime: ") + text))
        << text;
  }
}

TEST_F(TemporalTest, DateTexts) {
  EXPECT_TRUE(IsValue(call("date", {S("2024-01-15")}), DT(k20240115)));
  EXPECT_TRUE(IsValue(call("date", {S("1970-01-01")}), DT(0)));
  EXPECT_TRUE(IsValue(call("date", {S("1969-12-31")}), DT(-86'400'000)));
  // date takes a bare calendar date only: a time part is refused even when it is midnight.
  for (const char* text : {"2024-1-15T00:00", "2024-01-15T00:00:00", "2024-13-01", "2023-02-29", ""}) {
    EXPECT_TRUE(IsError(call("date", {S(text)}), std::string("Runtime error: Cannot parse date: ") + text))
        << text;
  }
}

TEST_F(TemporalTest, DatetimeMap) {
  // Missing components default to 1970, month 1, day 1 and zero time, so an empty map is the epoch
  // itself.
  EXPECT_TRUE(IsValue(call("datetime", {MapV({})}), DT(0)));
  EXPECT_TRUE(IsValue(call("datetime", {MapV({{"year", 2024}, {"month", 1}, {"day", 15},
                                              {"hour", 10}, {"minute", 30}})}),
                      DT(k20240115T1030)));
  // A component of another kind takes its default.
  EXPECT_TRUE(IsValue(call("datetime", {MapV({{"month", "2"}})}), DT(0)));
  // The message lists the date and time fields with defaults filled in, so hour, minute and second
  // show as 0 though the map never gave them.
  EXPECT_TRUE(IsError(call("datetime", {MapV({{"year", 2024}, {"month", 2}, {"day", 30}})}),
                      "Runtime error: Invalid datetime components: year=2024, month=2, day=30, "
                      "hour=0, minute=0, second=0"));
  // Components are checked on their full 64-bit values.
  EXPECT_TRUE(IsError(call("datetime", {MapV({{"month", -1}})}),
                      "Runtime error: Invalid datetime components: year=1970, month=-1, day=1, "
                      "hour=0, minute=0, second=0"));
  // 4294967297 is 2^32 + 1. Narrowed to 32 bits before the check it would become 1 and pass as
  // January.
  EXPECT_TRUE(IsError(call("datetime", {MapV({{"month", int64_t{4294967297}}})}),
                      "Runtime error: Invalid datetime components: year=1970, month=4294967297, "
                      "day=1, hour=0, minute=0, second=0"));
  EXPECT_TRUE(IsError(call("datetime", {MapV({{"hour", 24}})}),
                      "Runtime error: Invalid datetime components: year=1970, month=1, day=1, "
                      "hour=24, minute=0, second=0"));
  // 2^40 has 32 zero low bits, so a narrowed year would read as 0 instead of the value the message
  // must show.
  EXPECT_TRUE(IsError(call("datetime", {MapV({{"year", int64_t{1} << 40}})}),
                      "Runtime error: Invalid datetime components: year=1099511627776, month=1, "
                      "day=1, hour=0, minute=0, second=0"));
}

TEST_F(TemporalTest, DateMap) {
  EXPECT_TRUE(IsValue(call("date", {MapV({{"year", 2024}, {"month", 1}, {"day", 15}})}), DT(k20240115)));
  // The date message prints month and day without zero padding: 2023-2-29, not 2023-02-29.
  EXPECT_TRUE(IsError(call("date", {MapV({{"year", 2023}, {"month", 2}, {"day", 29}})}),
                      "Runtime error: Invalid date: 2023-2-29"));
  EXPECT_TRUE(IsError(call("date", {MapV({{"day", int64_t{4294967297}}})}),
                      "Runtime error: Invalid date: 1970-1-4294967297"));
}

TEST_F(TemporalTest, KindErrors) {
  EXPECT_TRUE(IsError(call("datetime", {I(1)}), "Type error: datetime() requires string or map argument"));
  EXPECT_TRUE(IsError(call("date", {I(1)}), "Type error: date() requires string or map argument"));
  EXPECT_TRUE(IsError(call("duration", {I(1)}), "Type error: duration() requires string or map argument"));
  EXPECT_TRUE(IsError(call("localtime", {I(1)}), "Type error: datetime() requires string or map argument"));
  // duration has no current-time form, so a call without arguments is an error, unlike datetime,
  // date, time and localtime.
  EXPECT_TRUE(IsError(call("duration"), "Runtime error: duration() requires an argument"));
}

TEST_F(TemporalTest, TimeOfDay) {
  EXPECT_TRUE(IsValue(call("localtime", {MapV({{"hour", 1}, {"minute", 30}})}), DT(5'400'000)));
  // Hours in a time map are not limited to a day and do not wrap: 25 * 3,600,000 = 90,000,000.
  // datetime, by contrast, refuses hour 24.
  EXPECT_TRUE(IsValue(call("time", {MapV({{"hour", 25}})}), DT(90'000'000)));
  // Nanoseconds are cut to whole milliseconds: 1000 + 2,500,000 / 1,000,000 gives 1002.
  EXPECT_TRUE(IsValue(call("time", {MapV({{"second", 1}, {"nanosecond", 2'500'000}})}), DT(1002)));
  // A text argument yields the full instant; it is not reduced to the time of day.
  EXPECT_TRUE(IsValue(call("time", {S("2024-01-15T10:30:00Z")}), DT(k20240115T1030)));
  EXPECT_TRUE(IsError(call("time", {MapV({{"hour", kMax}})}), "Runtime error: Integer overflow"));
  // No test clock is set here, so the exact value is unknown and only the range of one day can be
  // checked.
  auto now = call("localtime");
  ASSERT_TRUE(now);
  EXPECT_GE(now->as_property().as_datetime().millis, 0);
  EXPECT_LT(now->as_property().as_datetime().millis, 86'400'000);
}

// The current-time forms read the clock, here a test clock: exact values
// whatever the system clock does.
TEST_F(TemporalTest, CurrentTime) {
  // This is 10:30:45.678, so the time of day expected below is 37,800,000 + 45,678 = 37,845,678.
  const int64_t now = k20240115T1030 + 45'678;
  TestClock clock(now);
  EXPECT_TRUE(IsValue(call("timestamp"), I(now)));
  EXPECT_TRUE(IsValue(call("datetime"), DT(now)));
  EXPECT_TRUE(IsValue(call("localdatetime"), DT(now)));
  EXPECT_TRUE(IsValue(call("date"), DT(now)));  // the full instant, not midnight
  EXPECT_TRUE(IsValue(call("localtime"), DT(now % 86'400'000)));
  EXPECT_TRUE(IsValue(call("time"), DT(now % 86'400'000)));
  // Each call reads the clock again.
  clock.advance(1);
  EXPECT_TRUE(IsValue(call("timestamp"), I(now + 1)));
  // Before the epoch: a negative count, and the time of day still within
  // the day.
  clock.set(-1);
  EXPECT_TRUE(IsValue(call("datetime"), DT(-1)));
  // The remainder has to be floored: plain C++ -1 % 86'400'000 is -1, while the last millisecond
  // of the day is 86,399,999.
  EXPECT_TRUE(IsValue(call("localtime"), DT(86'399'999)));
}

TEST_F(TemporalTest, DurationBetween) {
  Value a = DT(1704067200000);             // 2024-01-01T00:00:00Z
  Value b = DT(1704067200000 + 90'001'250);  // 2024-01-02T01:00:01.250Z
  // 90,001,250 ms is one day of 86,400,000, then 3601 s and 250 ms. Whole days are split off, but
  // months stay 0 because a month has no fixed length.
  EXPECT_TRUE(IsValue(call("duration.between", {a, b}), Dur(0, 1, 3601, 250'000'000)));
  EXPECT_TRUE(IsValue(call("duration_between", {b, a}), Dur(0, -1, -3601, -250'000'000)));
  // Division truncates toward zero, so -1500 ms is -1 s and -500,000,000 ns, not -2 s and
  // +500,000,000 ns. Both parts carry the same sign.
  EXPECT_TRUE(IsValue(call("duration.between", {DT(1500), DT(0)}), Dur(0, 0, -1, -500'000'000)));
  EXPECT_TRUE(IsError(call("duration.between", {a}), "Runtime error: duration.between() requires 2 arguments"));
  EXPECT_TRUE(IsError(call("duration.between", {a, I(1)}),
                      "Type error: duration.between() requires two datetime arguments"));
  // The distance from kMin to kMax does not fit in 64 bits, so it must be reported rather than
  // wrap.
  EXPECT_TRUE(IsError(call("duration.between", {DT(kMin), DT(kMax)}), "Runtime error: Integer overflow"));
}

TEST_F(TemporalTest, FromEpoch) {
  // The first argument is seconds and the second nanoseconds: 1 * 1000 + 5,000,000 / 1,000,000 =
  // 1005. The second may be left out.
  EXPECT_TRUE(IsValue(call("datetime.fromepoch", {I(1), I(5'000'000)}), DT(1005)));
  EXPECT_TRUE(IsValue(call("datetime.fromEpoch", {I(1)}), DT(1000)));
  // A first argument that is not a number counts as 0 instead of raising a type error.
  EXPECT_TRUE(IsValue(call("datetime.fromepoch", {S("x")}), DT(0)));
  EXPECT_TRUE(IsError(call("datetime.fromepoch"), "Runtime error: datetime.fromepoch requires arguments"));
  EXPECT_TRUE(IsError(call("datetime.fromepoch", {I(kMax)}), "Runtime error: Integer overflow"));
}

TEST_F(TemporalTest, DurationMap) {
  // Years fold into months: 1 * 12 + 3 = 15.
  EXPECT_TRUE(IsValue(call("duration", {MapV({{"years", 1}, {"months", 3}})}), Dur(15, 0, 0)));
  EXPECT_TRUE(IsValue(call("duration", {MapV({{"weeks", 2}})}), Dur(0, 0, 0)));
  // Time units fold into seconds, 3600 + 60 + 1 = 3661, but days are not merged with them, so the
  // parts may differ in sign.
  EXPECT_TRUE(IsValue(call("duration", {MapV({{"days", -2}, {"hours", 1}, {"minutes", 1}, {"seconds", 1}})}),
                      Dur(0, -2, 3661)));
  EXPECT_TRUE(IsError(call("duration", {MapV({{"years", kMax}})}), "Runtime error: Integer overflow"));
}

TEST_F(TemporalTest, DurationTexts) {
  struct Case {
    const char* text;
    Duration want;
  };
  // Wanted values are months, days, seconds, nanoseconds. The first case gives 12 + 2 months, 10
  // days and 7200 + 1800 + 1 = 9001 seconds. Weeks become 7 days each, a fraction is carried into
  // the stored unit (1.5 years is 18 months), and letter case, outer spaces and a decimal comma
  // are accepted.
  const Case cases[] = {
      {"P1Y2M10DT2H30M1.5S", {14, 10, 9001, 500'000'000}},
      {"PT0.5H", {0, 0, 1800, 0}},
      {"P2W", {0, 14, 0, 0}},
      {" p1d ", {0, 1, 0, 0}},
      {"P1.5Y", {18, 0, 0, 0}},
      {"PT1.5S", {0, 0, 1, 500'000'000}},
      {"PT1,5S", {0, 0, 1, 500'000'000}},
      {"P1D", {0, 1, 0, 0}},
      {"PT90S", {0, 0, 90, 0}},
      {"P0D", {0, 0, 0, 0}},
      {"pt1h1m", {0, 0, 3660, 0}},
      {"P1W2D", {0, 9, 0, 0}},
      // Signs are kept: on the whole period and on each component.
      {"-P1D", {0, -1, 0, 0}},
      {"-P1Y2DT3S", {-12, -2, -3, 0}},
      {"P-1D", {0, -1, 0, 0}},
      {"PT-1.5S", {0, 0, -1, -500'000'000}},
      {"P1M-1D", {1, -1, 0, 0}},
      {"+P1D", {0, 1, 0, 0}},
      {"PT0.000000001S", {0, 0, 0, 1}},
      {"P9223372036854775807D", {0, kMax, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsValue(call("duration", {S(c.text)}), Value::of(c.want))) << c.text;
  }
}

// The alternative form PYYYY-MM-DD[Thh:mm:ss[.f]]: fixed digits, each field
// below its carry-over point.
TEST_F(TemporalTest, DurationAlternativeForm) {
  struct Case {
    const char* text;
    Duration want;
  };
  // Limits are inclusive: month 12, day 30 and hour 24 pass, even 24:59:59. Fraction digits after
  // the ninth are cut, so .0000000019 is 1 ns. A leading minus negates all the parts, and the time
  // may be left out.
  const Case cases[] = {
      {"P2012-02-02T14:37:21", {2012 * 12 + 2, 2, 14 * 3600 + 37 * 60 + 21, 0}},
      {"p0001-02-03t04:05:06", {14, 3, 4 * 3600 + 5 * 60 + 6, 0}},
      {"P0000-00-00T00:00:00", {0, 0, 0, 0}},
      {"P9999-12-30T24:59:59.5", {9999 * 12 + 12, 30, 24 * 3600 + 59 * 60 + 59, 500'000'000}},
      {" P0000-00-01T00:00:00,25 ", {0, 1, 0, 250'000'000}},
      {"P0000-00-00T00:00:00.0000000019", {0, 0, 0, 1}},
      {"P0003-06-04", {42, 4, 0, 0}},
      {"-P0001-00-01T00:00:01.5", {-12, -1, -1, -500'000'000}},
      {"+P0000-01-00", {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsValue(call("duration", {S(c.text)}), Value::of(c.want))) << c.text;
  }
  const char* refused[] = {
      "P2012-13-02T14:37:21",  // month past 12
      "P2012-02-31T14:37:21",  // day past 30
      "P2012-02-02T25:37:21",  // hour past 24
      "P2012-02-02T14:60:21",  // minute past 59
      "P2012-02-02T14:37:60",  // second past 59
      "P2012-2-02T14:37:21",   // digits missing
      "P2012-02-02T14:37",     // seconds missing
      "P2012-02-02T",          // time missing
      "P2012-02-02T14:37:21.",  // fraction without digits
      "P2012-02-02T14:37:21S",  // trailing letter
      "P2012-02-02 14:37:21",  // no T
      "P2012-02",              // day missing
      "P-2012-02-02",          // a field with a sign
      "P12012-02-02",          // five-digit year
  };
  for (const char* text : refused) {
    EXPECT_TRUE(IsError(call("duration", {S(text)}), std::string("Runtime error: Invalid duration format: ") + text))
        << text;
  }
}

TEST_F(TemporalTest, DurationGarbageIsRefused) {
  struct Case {
    const char* text;
    const char* shown;  // the trimmed text
  };
  // Units must come in descending order without repeats, with time units only after T and at least
  // one component after P and after T. A fraction needs digits on both sides and may stand only in
  // the last component. Numbers past 64 bits, or past them once years are multiplied by 12, also
  // give the format error, not the overflow error of the map form.
  const Case cases[] = {
      {"1D", "1D"},
      {"", ""},
      {"P", "P"},
      {"PT", "PT"},
      {"P5", "P5"},
      {"P1DT", "P1DT"},
      {"P1D2D", "P1D2D"},
      {"P1DT1H1D", "P1DT1H1D"},
      {"P1D1Y", "P1D1Y"},
      {"P1H", "P1H"},
      {"PT1D", "PT1D"},
      {"P1X", "P1X"},
      {"Pabc", "Pabc"},
      {"P1.5Y2M", "P1.5Y2M"},
      {"P.5D", "P.5D"},
      {"P1.D", "P1.D"},
      {"P1D junk", "P1D junk"},
      {"  P1Q  ", "P1Q"},
      {"P--1D", "P--1D"},
      {"PT1S1S", "PT1S1S"},
      {"P1DTT1H", "P1DTT1H"},
      {"P99999999999999999999D", "P99999999999999999999D"},
      {"P9223372036854775807Y", "P9223372036854775807Y"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsError(call("duration", {S(c.text)}),
                        std::string("Runtime error: Invalid duration format: ") + c.shown))
        << c.text;
  }
}

TEST_F(TemporalTest, CalendarHelpers) {
  // A year divisible by 100 is a leap year only if 400 divides it too, hence 2000 but not 1900.
  EXPECT_TRUE(is_valid_civil_date(2024, 2, 29));
  EXPECT_FALSE(is_valid_civil_date(2023, 2, 29));
  EXPECT_FALSE(is_valid_civil_date(1900, 2, 29));
  EXPECT_TRUE(is_valid_civil_date(2000, 2, 29));
  // The first of January exists in any year, so this refusal comes from the limit on the year.
  EXPECT_FALSE(is_valid_civil_date(40000, 1, 1));
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // Days before the epoch count down from zero, matching the negative milliseconds of datetimes.
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(millis_since_midnight(-1), 86'399'999);
}

}  // namespace
}  // namespace kestravel::testing
