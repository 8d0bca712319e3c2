// How every message writes what it names: a name as a statement writes it,
// a value's kind by the one table of kind names, and a value it was given
// as a literal that reads back as that value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "graph/ids.h"
#include "graph/property.h"

namespace kestravel {

// How a message writes a name: as a statement would (WhenNeeded), or
// always between backticks, where the message sets the name inside its own
// prose ("Variable `n` not defined", "relationship `r s`").
enum class NameQuotes : uint8_t { WhenNeeded, Always };

// A name (label, relationship type, property or map key; a variable
// through variable_as_written, query/parser/expression_text.h, which also
// quotes the reserved words) as a statement writes it: name_as_written
// (graph/ids.h) with WhenNeeded; with Always between backticks whatever it
// is, a backtick inside doubled: `n`, `a b`, `a``b`. The one way every
// message writes a name.
std::string name_as_written(std::string_view name, NameQuotes quotes);

// A label and a property key as index messages and plans name the pair:
// :Person(name), :`a b`(`x y`).
std::string label_property_text(std::string_view label, std::string_view property);

// What every message calls a value of each kind, with its article: "a
// string", "an integer", "a float", "a boolean", "a datetime", "a list"
// (an Array and a Vector alike: both are lists to a statement), "a map", "a
// duration", "null". The one table of these names; the query layer's
// kind_phrase (query/eval/value_text.h) adds nodes, relationships and
// paths.
std::string_view kind_phrase(PropertyKind kind);

// A duration as a literal that reads back as the same four parts (no part
// is ever normalised into another): duration('P1Y2M-3DT4H5M6.5S'), the
// months as years and months, the days, the seconds as hours, minutes and
// seconds, each part with its own sign, and the nanoseconds as the
// seconds' fraction. When the seconds and the nanoseconds differ in sign
// one minute is borrowed (61 seconds and -0.5 s: 'PT2M-59.5S').
// Nanoseconds of a whole second or more (a sum of durations keeps them so)
// are written as the sum that makes them: duration('PT0.8S') +
// duration('PT0.999999999S'). All parts 0: duration('PT0S').
// PropertyValue::fmt_literal writes every Duration so.
std::string duration_literal(const Duration& d);

// A value as a message shows one it was given: its literal (fmt_literal)
// when that takes at most kShownLiteralBytes bytes, else its kind
// (kind_phrase: "a list", "a string"), so a refused list of a million
// numbers makes no message of megabytes.
inline constexpr size_t kShownLiteralBytes = 200;
std::string shown_value(const PropertyValue& value);

}  // namespace kestravel
