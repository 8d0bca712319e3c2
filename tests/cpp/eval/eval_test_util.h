// Small builders and matchers shared by the evaluator tests.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>

#include "query/eval/operators.h"
#include "query/eval/value.h"

namespace kestravel::testing {

inline Value I(int64_t i) { return Value::integer(i); }
inline Value F(double d) { return Value::floating(d); }
inline Value S(std::string s) { return Value::string(std::move(s)); }
inline Value B(bool b) { return Value::boolean(b); }
inline Value PNull() { return Value::property_null(); }
inline Value VNull() { return Value::null(); }
inline Value DT(int64_t ms) { return Value::of(DateTime{ms}); }
inline Value Dur(int64_t months, int64_t days, int64_t seconds, int32_t nanos = 0) {
  return Value::of(Duration{months, days, seconds, nanos});
}
inline Value Arr(PropertyValue::Array a) { return Value::of(std::move(a)); }
inline Value Vec(PropertyValue::Vector v) { return Value::of(std::move(v)); }
inline Value MapV(PropertyMap m) { return Value::of(std::move(m)); }

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Strict comparison of an evaluation result with an expected value: same
// kind (the two nulls differ), then Value::eq, with NaN equal to NaN.
inline ::testing::AssertionResult SameValue(const Value& got, const Value& want) {
  if (got.kind() == Value::Kind::Property && want.kind() == Value::Kind::Property &&
      got.as_property().is_float() && want.as_property().is_float() &&
      std::isnan(got.as_property().as_float()) && std::isnan(want.as_property().as_float())) {
    return ::testing::AssertionSuccess();
  }
  bool ok = got.kind() == want.kind() && Value::eq(got, want);
  // A Float result must stay a Float (Value::eq is strict on kinds already),
  // and -0.0 must keep its sign where the test says so.
  if (ok && got.is_property() && got.as_property().is_float()) {
    ok = std::signbit(got.as_property().as_float()) == std::signbit(want.as_property().as_float());
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.fmt_debug() << ", want " << want.fmt_debug();
}

inline ::testing::AssertionResult IsValue(const EvalResult<Value>& got, const Value& want) {
  if (!got) return ::testing::AssertionFailure() << "error " << got.error().to_string();
  return SameValue(*got, want);
}

inline ::testing::AssertionResult IsError(const EvalResult<Value>& got, const std::string& text) {
  if (got) return ::testing::AssertionFailure() << "value " << got->fmt_debug();
  if (got.error().to_string() != text) {
    return ::testing::AssertionFailure() << "error " << got.error().to_string();
  }
  return ::testing::AssertionSuccess();
}

// Runs f on a thread with a stack of `bytes` and waits for it. For
// evaluations nested up to kMaxEvaluationDepth: under the sanitizers one
// level of the evaluator takes about ten times its release stack (the
// dispatch frame alone is some 8 KiB instead of 0.6 KiB), more than the
// usual 8 MiB holds for a thousand levels.
inline void RunOnLargeStack(size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int created = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(created, 0);
  pthread_join(thread, nullptr);
}

}  // namespace kestravel::testing
