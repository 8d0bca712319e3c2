// What callers hand the algorithms and the searches over the store,
// described once per entry and checked by one rule for every caller: the
// CALL procedures (query/operators/procedure_signatures.h) and the client
// library's methods (client/algorithm_ext.h, client/vector_ext.h) check
// against the same ArgumentSpec, so a bound is written in one place and
// refused with one text, whoever asks.
//
// The kinds, and the values each takes:
//   Text       a String; with `choices`, one of them (exact bytes)
//   Integer    an Integer, or a Float of whole value, which counts as that
//              Integer; within [min, max]
//   Number     a Float, or an Integer, which counts as that number; within
//              [min, max] (NaN is within no bounds)
//   NodeId     an Integer of 0 or more, or a Float of such a whole value
//   TextList   a list of Strings
//   Vector     a Vector, or a list of Integers and Floats (which counts as
//              the Vector of them as 32-bit floats)
//   Options    a Map whose keys are names of `options`, each value checked
//              against its option's spec; a null value counts as left out
//
// Refusals are texts, for the caller to wrap in its own error kind:
//   "{caller}: {argument|option} {name} must be {takes}, got {given}", where
//     given is the value's kind ("got String") when it is of another kind,
//     and the value itself when it is out of bounds or not one of the
//     choices ("got 1.5", "got 'jaya'");
//   "{caller}: {argument|option} {name} is required ({takes})";
//   "{caller}: unknown option {key} (it takes {names})".
// The caller is the name the user wrote: a procedure ("algo.pageRank") or a
// method ("page_rank"); "argument" is a positional argument of a procedure
// or a parameter of a method, "option" a key of an options map.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "graph/property.h"

namespace kestravel {

enum class ArgumentKind : uint8_t { Text, Integer, Number, NodeId, TextList, Vector, Options };

// Where a value stands, for the refusal's wording.
enum class ArgumentPlace : uint8_t { Argument, Option };

struct ArgumentSpec {
  std::string_view name;
  ArgumentKind kind = ArgumentKind::Text;
  // An option left out is refused when required; otherwise the entry's
  // default applies. (Which positional arguments are required is the
  // signature's to say.)
  bool required = false;
  // The inclusive bounds of an Integer or Number.
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  // The options of an Options map, in the order refusals list them.
  std::span<const ArgumentSpec> options = {};
  // The values a Text takes; empty: any.
  std::span<const std::string_view> choices = {};
};

// What the spec takes, as refusals say it: "a number from 0 to 1".
std::string argument_takes(const ArgumentSpec& spec);

// The value in the form of the spec's kind: an Integer for Integer and
// NodeId, a Float for Number, a Vector for Vector, for Options the Map
// without its null entries; other kinds as given. Null is refused like any
// value of another kind; whether null counts as left out is the caller's
// rule.
std::expected<PropertyValue, std::string> check_argument(std::string_view caller, ArgumentPlace place,
                                                         const ArgumentSpec& spec, const PropertyValue& value);

// The bounds of an Integer or Number spec, for callers that hold the number
// already (the client's methods take typed parameters).
std::expected<void, std::string> check_bounds(std::string_view caller, ArgumentPlace place,
                                              const ArgumentSpec& spec, double value);
std::expected<void, std::string> check_bounds(std::string_view caller, ArgumentPlace place,
                                              const ArgumentSpec& spec, uint64_t value);

// A refused value is shown as shown_value (graph/property.h) writes it: as
// a literal ("got 'x'", "got [1, 'a']", "got -1"), or a long one by its
// kind ("got a list").
// The refusal of a value the caller found to be of another kind than any
// property value (`given`: its kind as kind_phrase names it, "a node"),
// and of a required one left out.
std::string wrong_kind_refusal(std::string_view caller, ArgumentPlace place, const ArgumentSpec& spec,
                               std::string_view given);
std::string missing_refusal(std::string_view caller, ArgumentPlace place, const ArgumentSpec& spec);

// The count of nearest neighbours a vector search returns: the k of
// db.index.vector.queryNodes and of the client's vector_search.
inline constexpr ArgumentSpec kNearestNeighbourCount{.name = "k", .kind = ArgumentKind::Integer, .min = 1};

// The ends of a path: the source and target of the path procedures and of
// the client's bfs and dijkstra.
inline constexpr ArgumentSpec kSourceNode{.name = "source", .kind = ArgumentKind::NodeId};
inline constexpr ArgumentSpec kTargetNode{.name = "target", .kind = ArgumentKind::NodeId};

// The other numbers of the client's methods (client/algorithm_ext.h,
// client/vector_ext.h): the node a vector is added for, PCA's number of
// components, a vector index's dimensions.
inline constexpr ArgumentSpec kVectorNode{.name = "node_id", .kind = ArgumentKind::NodeId};
inline constexpr ArgumentSpec kPcaComponents{.name = "n_components", .kind = ArgumentKind::Integer, .min = 0};
inline constexpr ArgumentSpec kVectorDimensions{.name = "dimensions", .kind = ArgumentKind::Integer, .min = 1};

}  // namespace kestravel
