/*
 * Checks the values given to a caller's arguments and options against their ArgumentSpec, and
 * words the refusal when one does not fit. check_argument picks the test by the spec's kind and
 * returns the value in the form that kind uses, or an error text; a map of options goes through
 * check_options, which calls check_argument again for each option given. Refusals take their
 * description of what is accepted from argument_takes, so the bounds and choices shown come from
 * the same spec that is tested. Nothing here keeps state between calls.
 */
#include "algo/arguments.h"
#include "graph/message_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace kestravel {

namespace {

// A whole number below 10^15 in digits ("100000", "-1"), any other the
// shortest text that reads back as it ("0.5", "-1e-300", "nan").
std::string shortest_text(double x) {
  // The size limit also keeps the cast within int64_t. An infinity equals its own trunc but fails
  // the limit, and NaN fails the first comparison, so both go on to to_chars.
  if (std::trunc(x) == x && std::abs(x) < 1e15) return std::to_string(static_cast<int64_t>(x));
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
  return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

std::string head(std::string_view caller, ArgumentPlace place, const ArgumentSpec& spec) {
  return std::string(caller) + (place == ArgumentPlace::Argument ? ": argument " : ": option ") +
         std::string(spec.name);
}

// For an Integer spec with bounds 1 and 10, a caller f and an option k, a given text of 0 yields
// "f: option k must be an integer from 1 to 10, got 0".
std::string refusal(std::string_view caller, ArgumentPlace place, const ArgumentSpec& spec, std::string_view given) {
  return head(caller, place, spec) + " must be " + argument_takes(spec) + ", got " + std::string(given);
}

std::string bounds_text(const ArgumentSpec& spec) {
  // An infinite min or max stands for no bound on that side and is left out of the text.
  const bool low = std::isfinite(spec.min);
  const bool high = std::isfinite(spec.max);
  if (low && high) return " from " + shortest_text(spec.min) + " to " + shortest_text(spec.max);
  if (low) return " of " + shortest_text(spec.min) + " or more";
  if (high) return " of " + shortest_text(spec.max) + " or less";
  return "";
}

// Exact for every 64-bit integer; false for NaN.
bool within(const ArgumentSpec& spec, long double value) {
  return value >= static_cast<long double>(spec.min) && value <= static_cast<long double>(spec.max);
}

// The Integer a value counts as: an Integer, or a Float of whole value in
// the 64-bit range.
std::optional<int64_t> whole_number(const PropertyValue& value) {
  if (value.is_integer()) return value.as_integer();
  if (!value.is_float()) return std::nullopt;
  // NaN is refused by the trunc comparison below, since it never equals itself; 3.0 gives 3 and
  // 3.5 gives nothing.
  const double f = value.as_float();
  // 2^63 is the first whole Float beyond the range.
  if (std::trunc(f) != f || f < -9223372036854775808.0 || f >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(f);
}

// Whether every element of a list is of the element kind.
template <typename Accepts>
bool all_of_kind(const PropertyValue::Array& items, Accepts&& accepts) {
  return std::all_of(items.begin(), items.end(), accepts);
}

std::expected<PropertyValue, std::string> check_integer(std::string_view caller, ArgumentPlace place,
                                                        const ArgumentSpec& spec, const PropertyValue& value,
                                                        double min) {
  const std::optional<int64_t> n = whole_number(value);
  if (!n) return std::unexpected(refusal(caller, place, spec, shown_value(value)));
  ArgumentSpec bounded = spec;
  // The caller's min can only tighten the spec's: a node id passes 0, so -1 is refused even when
  // the spec has no lower bound. The refusal is still worded from the unchanged spec.
  bounded.min = std::max(spec.min, min);
  if (!within(bounded, static_cast<long double>(*n))) {
    return std::unexpected(refusal(caller, place, spec, shown_value(value)));
  }
  // The result is an Integer even when a whole Float such as 3.0 was given.
  return PropertyValue(*n);
}

std::expected<PropertyValue, std::string> check_options(std::string_view caller, const ArgumentSpec& spec,
                                                        const PropertyMap& given) {
  // Unknown keys are refused before any value is looked at, so a misspelled option is reported
  // even when its value is null.
  for (const auto& [key, value] : given) {
    const bool known = std::any_of(spec.options.begin(), spec.options.end(),
                                   [&](const ArgumentSpec& option) { return option.name == key; });
    if (known) continue;
    std::string names;
    for (const ArgumentSpec& option : spec.options) names += (names.empty() ? "" : ", ") + std::string(option.name);
    return std::unexpected(std::string(caller) + ": unknown option " + key + " (the options are " + names + ")");
  }
  PropertyMap checked;
  for (const ArgumentSpec& option : spec.options) {
    auto it = given.find(option.name);
    // A null option counts as not given: it is an error when required and is otherwise left out of
    // the result, so whoever reads the checked map sees only options with a value.
    if (it == given.end() || it->second.is_null()) {
      if (option.required) return std::unexpected(missing_refusal(caller, ArgumentPlace::Option, option));
      continue;
    }
    auto value = check_argument(caller, ArgumentPlace::Option, option, it->second);
    if (!value) return value;
    checked.emplace_new(std::string(option.name), std::move(*value));
  }
  return PropertyValue(std::move(checked));
}

}  // namespace

// The phrase that follows "must be" in a refusal and stands in parentheses in missing_refusal. A
// Text spec with choices a and b gives "one of 'a', 'b'".
std::string argument_takes(const ArgumentSpec& spec) {
  switch (spec.kind) {
    case ArgumentKind::Text: {
      if (spec.choices.empty()) return "a string";
      std::string out = "one of ";
      for (size_t i = 0; i < spec.choices.size(); ++i) out += (i > 0 ? ", " : "") + quoted(spec.choices[i]);
      return out;
    }
    case ArgumentKind::Integer: return "an integer" + bounds_text(spec);
    case ArgumentKind::Number: return "a number" + bounds_text(spec);
    case ArgumentKind::NodeId: return "an integer node id";
    case ArgumentKind::TextList: return "a list of strings";
    case ArgumentKind::Vector: return "a vector or a list of numbers";
    case ArgumentKind::Options: return "a map";
  }
  return "";
}

// Null gets no special treatment here, unlike in check_options: a caller for whom null means
// absent has to test for it first.
std::expected<PropertyValue, std::string> check_argument(std::string_view caller, ArgumentPlace place,
                                                         const ArgumentSpec& spec, const PropertyValue& value) {
  auto wrong_kind = [&](std::string_view given) {
    return std::unexpected(refusal(caller, place, spec, given));
  };
  switch (spec.kind) {
    case ArgumentKind::Text:
      // An empty list of choices accepts any string; otherwise the text must equal a choice
      // exactly, case included.
      if (!value.is_string() || (!spec.choices.empty() && std::find(spec.choices.begin(), spec.choices.end(),
                                                                   value.as_string()) == spec.choices.end())) {
        return wrong_kind(shown_value(value));
      }
      return value;
    case ArgumentKind::Integer: return check_integer(caller, place, spec, value, spec.min);
    case ArgumentKind::NodeId: return check_integer(caller, place, spec, value, 0.0);
    case ArgumentKind::Number: {
      double number = 0.0;
      if (value.is_float()) {
        number = value.as_float();
      } else if (value.is_integer()) {
        number = static_cast<double>(value.as_integer());
      } else {
        return wrong_kind(shown_value(value));
      }
      // An Integer is compared from its own value, not from the double: 9007199254740993 becomes
      // 9007199254740992 as a double, which would pass a max of that size. NaN fails even without
      // bounds, as it compares false with the infinities too.
      const long double exact =
          value.is_integer() ? static_cast<long double>(value.as_integer()) : static_cast<long double>(number);
      if (!within(spec, exact)) return wrong_kind(shown_value(value));
      // An Integer comes back as a Float, so code reading a Number has one kind to handle.
      return PropertyValue(number);
    }
    case ArgumentKind::TextList: {
      // An empty list passes, here and for Vector, because all_of holds when there are no
      // elements.
      if (!value.is_array() ||
          !all_of_kind(value.as_array(), [](const PropertyValue& v) { return v.is_string(); })) {
        return wrong_kind(shown_value(value));
      }
      return value;
    }
    case ArgumentKind::Vector: {
      // A value that is already a vector is returned unchanged; only a list is built into one,
      // each number narrowed to float.
      if (value.is_vector()) return value;
      auto number = [](const PropertyValue& v) { return v.is_integer() || v.is_float(); };
      if (!value.is_array() || !all_of_kind(value.as_array(), number)) return wrong_kind(shown_value(value));
      const PropertyValue::Array& items = value.as_array();
      PropertyValue::Vector vector;
      vector.reserve(items.size());
      for (const PropertyValue& item : items) {
        const double number = item.is_integer() ? static_cast<double>(item.as_integer()) : item.as_float();
        vector.push_back(static_cast<float>(number));
      }
      return PropertyValue(std::move(vector));
    }
    case ArgumentKind::Options:
      if (!value.is_map()) return wrong_kind(shown_value(value));
      return check_options(caller, spec, value.as_map());
  }
  return wrong_kind(shown_value(value));
}

// Tests the bounds alone, for a number the caller already holds; the spec's kind affects only the
// wording. NaN is refused.
std::expected<void, std::string> check_bounds(std::string_view caller, ArgumentPlace place, const ArgumentSpec& spec,
                                              double value) {
  if (within(spec, static_cast<long double>(value))) return {};
  return std::unexpected(refusal(caller, place, spec, shortest_text(value)));
}

std::expected<void, std::string> check_bounds(std::string_view caller, ArgumentPlace place, const ArgumentSpec& spec,
                                              uint64_t value) {
  if (within(spec, static_cast<long double>(value))) return {};
  // Printed as an integer to keep every digit, where shortest_text would need a conversion to
  // double first.
  return std::unexpected(refusal(caller, place, spec, std::to_string(value)));
}

// Gives code outside this unnamed namespace the same wording as check_argument, for a value it has
// rejected itself; the given text is inserted as it is.
std::string wrong_kind_refusal(std::string_view caller, ArgumentPlace place, const ArgumentSpec& spec,
                               std::string_view given) {
  return refusal(caller, place, spec, given);
}

std::string missing_refusal(std::string_view caller, ArgumentPlace place, const ArgumentSpec& spec) {
  return head(caller, place, spec) + " is required (" + argument_takes(spec) + ")";
}

}  // namespace kestravel
