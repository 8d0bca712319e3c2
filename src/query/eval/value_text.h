// What every message calls a row value's kind, and how it shows a value it
// was given (graph/message_text.h for property values).
#pragma once

#include <string>
#include <string_view>

#include "graph/message_text.h"
#include "query/eval/value.h"

namespace kestravel {

// The one table of kind names, with their articles: the property kinds are
// kind_phrase's of graph/message_text.h ("an integer", "a string", "a
// list", "null"); the other kinds are these. The checks before running name
// a kind they know from the text alike.
namespace kind_phrases {
inline constexpr std::string_view kNode = "a node";
inline constexpr std::string_view kRelationship = "a relationship";
inline constexpr std::string_view kPath = "a path";
inline constexpr std::string_view kList = "a list";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kNull = "null";
// What only the text's checks say: a list of relationships; a value known
// to be none of the graph kinds, its own kind not known (the elements of a
// list of several kinds); any value.
inline constexpr std::string_view kRelationships = "a list of relationships";
inline constexpr std::string_view kPlainValue = "a plain value";
inline constexpr std::string_view kAnyValue = "a value";
}  // namespace kind_phrases

std::string_view kind_phrase(const Value& value);

// A value as a message shows one it was given: a property value as
// shown_value (graph/message_text.h) writes it ('x', [1, 2], or "a list"
// when long), any other by its kind ("a node").
std::string shown_value(const Value& value);

}  // namespace kestravel
