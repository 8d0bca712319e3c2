// Temporal built-in functions: the current time, date-times, dates, times of
// day and durations from texts and component maps, durations between two
// date-times, and date-times from epoch seconds.
#include <string>

#include "query/eval/deadline.h"
#include "query/eval/functions_support.h"
#include "query/eval/operators.h"
#include "query/eval/temporal.h"
#include "query/grammar/shown_text.h"

namespace kestravel {
namespace {

// The count rules of the functions that have a text of their own.
constexpr std::string_view kDurationTooFew = "duration() requires an argument";
constexpr std::string_view kDurationBetweenTooFew = "duration.between() requires 2 arguments";
constexpr std::string_view kFromEpochTooFew = "datetime.fromepoch requires arguments";

using Args = std::span<Value>;

// nullptr stands for a value that is not a property, so callers test it together with the kind
// they want. The pointer leads into the argument and must not outlive it.
const PropertyValue* property_of(const Value& v) { return v.is_property() ? &v.as_property() : nullptr; }

// A component of a map: its Integer value, or the default when the key is
// missing or holds another kind.
int64_t component(const PropertyMap& map, std::string_view key, int64_t fallback) {
  const PropertyValue* v = property_map_get(map, key);
  // No conversion is tried: a month given as the text "3" or the Float 3.0 counts as missing and
  // takes the default.
  return v != nullptr && v->is_integer() ? v->as_integer() : fallback;
}

// Shared by the functions below that add up components in checked arithmetic. The unexpected value
// converts to the EvalResult of the caller.
std::unexpected<ExecutionError> overflow() { return runtime_error("Integer overflow"); }

// Reads six keys and ignores others, so a "nanosecond" entry has no effect here. Missing keys fall
// back to the start of 1970, so {year: 2000} is the first moment of that year.
EvalResult<Value> datetime_from_map(const PropertyMap& map) {
  int64_t year = component(map, "year", 1970);
  int64_t month = component(map, "month", 1);
  int64_t day = component(map, "day", 1);
  int64_t hour = component(map, "hour", 0);
  int64_t minute = component(map, "minute", 0);
  int64_t second = component(map, "second", 0);
  // Components are checked, not carried over: hour 24 or second 60 is an error. The check must
  // come before days_from_civil, which is then given a real calendar date.
  if (!is_valid_civil_date(year, month, day) || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return runtime_error("Invalid datetime components: year=" + std::to_string(year) +
                         ", month=" + std::to_string(month) + ", day=" + std::to_string(day) +
                         ", hour=" + std::to_string(hour) + ", minute=" + std::to_string(minute) +
                         ", second=" + std::to_string(second));
  }
  // Whole days and the time of day are scaled apart and added. January 2, 1970 at 01:00 gives 1 *
  // kMillisPerDay + 3600 * kMillisPerSecond.
  int64_t millis = days_from_civil(year, month, day) * kMillisPerDay +
                   ((hour * 60 + minute) * 60 + second) * kMillisPerSecond;
  return Value::of(DateTime{millis});
}

// Serves fn_datetime and also fn_localtime for arguments that are not maps, so its error texts say
// datetime() for those calls too.
EvalResult<Value> datetime_of(Args a) {
  if (a.empty()) return Value::of(DateTime{now_millis()});
  const PropertyValue* p = property_of(a[0]);
  if (p != nullptr && p->is_string()) {
    // A text is read to its end (and a map entry by entry, below).
    if (auto going = count_query_work(value_steps(*p)); !going) return std::unexpected(std::move(going.error()));
    // The parser answers with an optional and no reason, so the error quotes the text, passed
    // through shown_text, instead of saying which part failed.
    if (auto millis = parse_datetime_text(p->as_string())) return Value::of(DateTime{*millis});
    return runtime_error("Cannot parse datetime: " + shown_text(p->as_string()));
  }
  if (p != nullptr && p->is_map()) return datetime_from_map(p->as_map());
  return type_error("datetime() requires string or map argument");
}

// Gives the clock as an Integer, where datetime() without arguments wraps the same reading in a
// DateTime.
EvalResult<Value> fn_timestamp(Args, const GraphStore&) { return Value::integer(now_millis()); }

EvalResult<Value> fn_datetime(Args a, const GraphStore&) { return datetime_of(a); }

EvalResult<Value> fn_date(Args a, const GraphStore&) {
  if (a.empty()) return Value::of(DateTime{now_millis()});
  const PropertyValue* p = property_of(a[0]);
  if (p != nullptr && p->is_string()) {
    // The steps are counted before parsing, as in datetime_of, since this text does not pass
    // through coerce_to_string.
    if (auto going = count_query_work(value_steps(*p)); !going) return std::unexpected(std::move(going.error()));
    if (auto millis = parse_date_text(p->as_string())) return Value::of(DateTime{*millis});
    return runtime_error("Cannot parse date: " + shown_text(p->as_string()));
  }
  if (p != nullptr && p->is_map()) {
    const PropertyMap& map = p->as_map();
    int64_t year = component(map, "year", 1970);
    int64_t month = component(map, "month", 1);
    int64_t day = component(map, "day", 1);
    // The date must be valid before days_from_civil turns it into a day number: month 13 or
    // February 30 ends here with the three values in the message.
    if (!is_valid_civil_date(year, month, day)) {
      return runtime_error("Invalid date: " + std::to_string(year) + "-" + std::to_string(month) +
                           "-" + std::to_string(day));
    }
    // A date is stored as a DateTime too, at the start of its day. Time components in the map are
    // not read.
    return Value::of(DateTime{days_from_civil(year, month, day) * kMillisPerDay});
  }
  return type_error("date() requires string or map argument");
}

// Has three paths: no argument gives the time since midnight, a map is summed as an offset from
// zero, and anything else is left to datetime_of. The result is a DateTime in all three, not a
// type of its own.
EvalResult<Value> fn_localtime(Args a, const GraphStore&) {
  if (a.empty()) return Value::of(DateTime{millis_since_midnight(now_millis())});
  const PropertyValue* p = property_of(a[0]);
  if (p != nullptr && p->is_map()) {
    const PropertyMap& map = p->as_map();
    // Full 64-bit components without a range check (hour 25 is a day and
    // an hour), but never wrapping, and within the calendar's range.
    int64_t h = component(map, "hour", 0), m = component(map, "minute", 0);
    int64_t s = component(map, "second", 0), ns = component(map, "nanosecond", 0);
    // Each product has its own variable, so a wrapped intermediate value never reaches the sum
    // unnoticed.
    int64_t hm, mm, sm, total;
    // The builtins return true on overflow, and || stops at the first one, so total is read only
    // after it has been set. Hour 25 and minute 1 give 90,000,000 + 60,000 = 90,060,000.
    // Nanoseconds are cut to whole milliseconds toward zero: 1,500,000 adds 1.
    if (__builtin_mul_overflow(h, int64_t{3'600'000}, &hm) ||
        __builtin_mul_overflow(m, int64_t{60'000}, &mm) ||
        __builtin_mul_overflow(s, int64_t{1'000}, &sm) || __builtin_add_overflow(hm, mm, &total) ||
        __builtin_add_overflow(total, sm, &total) ||
        __builtin_add_overflow(total, ns / 1'000'000, &total)) {
      return overflow();
    }
    // The sum fits 64 bits at this point but can still be a huge moment, so it goes through
    // datetime_value and not straight into a DateTime.
    return datetime_value(total);
  }
  return datetime_of(a);
}

EvalResult<Value> fn_duration(Args a, const GraphStore&) {
  if (a.empty()) return runtime_error(std::string(kDurationTooFew));
  const PropertyValue* p = property_of(a[0]);
  if (p != nullptr && p->is_string()) {
    if (auto going = count_query_work(value_steps(*p)); !going) return std::unexpected(std::move(going.error()));
    // Unlike the date parsers, parse_duration returns its own error, which is passed on unchanged.
    auto d = parse_duration(p->as_string());
    if (!d) return std::unexpected(d.error());
    return Value::of(*d);
  }
  if (p != nullptr && p->is_map()) {
    const PropertyMap& map = p->as_map();
    // The keys are plural here, unlike those of the date maps: {year: 1} sets nothing and gives a
    // duration of zero. Negative components are accepted.
    int64_t years = component(map, "years", 0), months = component(map, "months", 0);
    int64_t days = component(map, "days", 0), hours = component(map, "hours", 0);
    int64_t minutes = component(map, "minutes", 0), seconds = component(map, "seconds", 0);
    int64_t total_months, hs, ms, total_seconds;
    // Years fold into months, and hours and minutes into seconds, while days stay apart since they
    // are not converted to either. {years: 1, months: 2, days: 3, hours: 1, minutes: 30} gives 14
    // months, 3 days and 5400 seconds.
    if (__builtin_mul_overflow(years, int64_t{12}, &total_months) ||
        __builtin_add_overflow(total_months, months, &total_months) ||
        __builtin_mul_overflow(hours, int64_t{3600}, &hs) ||
        __builtin_mul_overflow(minutes, int64_t{60}, &ms) ||
        __builtin_add_overflow(hs, ms, &total_seconds) ||
        __builtin_add_overflow(total_seconds, seconds, &total_seconds)) {
      return overflow();
    }
    // The last field is 0 because no key for a fraction of a second is read from the map.
    return Value::of(Duration{total_months, days, total_seconds, 0});
  }
  return type_error("duration() requires string or map argument");
}

EvalResult<Value> fn_duration_between(Args a, const GraphStore&) {
  if (a.size() < 2) return runtime_error(std::string(kDurationBetweenTooFew));
  const PropertyValue* x = property_of(a[0]);
  const PropertyValue* y = property_of(a[1]);
  // Both arguments must already be date-times; texts and maps are not parsed here. The nullptr
  // tests come first, as the kind tests read through the pointers.
  if (x == nullptr || y == nullptr || !x->is_datetime() || !y->is_datetime()) {
    return type_error("duration.between() requires two datetime arguments");
  }
  // The order of the arguments is kept, first then second. The calculation can fail, and its error
  // is returned as it is.
  auto d = duration_between(x->as_datetime().millis, y->as_datetime().millis);
  if (!d) return std::unexpected(d.error());
  return Value::of(*d);
}

EvalResult<Value> fn_datetime_fromepoch(Args a, const GraphStore&) {
  if (a.empty()) return runtime_error(std::string(kFromEpochTooFew));
  const PropertyValue* s = property_of(a[0]);
  // A first argument that is not an Integer counts as 0 seconds, in the way component treats a map
  // entry of the wrong kind.
  int64_t seconds = s != nullptr && s->is_integer() ? s->as_integer() : 0;
  int64_t nanos = 0;
  if (a.size() >= 2) {
    const PropertyValue* n = property_of(a[1]);
    // The second argument is optional, and one that is not an Integer leaves nanos at 0.
    if (n != nullptr && n->is_integer()) nanos = n->as_integer();
  }
  int64_t millis;
  // The seconds are scaled first and the nanoseconds added as whole milliseconds, cut toward zero:
  // 2 and 1,500,000 give 2 * kMillisPerSecond + 1. Either step may overflow, so both are checked.
  if (__builtin_mul_overflow(seconds, kMillisPerSecond, &millis) ||
      __builtin_add_overflow(millis, nanos / 1'000'000, &millis)) {
    return overflow();
  }
  return datetime_value(millis);
}

// Several names share a function: localdatetime behaves exactly as datetime, time as localtime,
// and duration.between has a second spelling with an underscore. A change to one of these
// functions changes its aliases as well.
constexpr BuiltinEntry kTemporalFunctions[] = {
    {"timestamp", fn_timestamp, 0, 0},
    {"datetime", fn_datetime, 0, 1},
    {"localdatetime", fn_datetime, 0, 1},
    {"date", fn_date, 0, 1},
    {"localtime", fn_localtime, 0, 1},
    {"time", fn_localtime, 0, 1},
    {"duration", fn_duration, 1, 1, kDurationTooFew},
    {"duration.between", fn_duration_between, 2, 2, kDurationBetweenTooFew},
    {"duration_between", fn_duration_between, 2, 2, kDurationBetweenTooFew},
    {"datetime.fromepoch", fn_datetime_fromepoch, 1, 2, kFromEpochTooFew},
};

}  // namespace

std::span<const BuiltinEntry> temporal_functions() { return kTemporalFunctions; }

}  // namespace kestravel
