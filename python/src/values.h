// Conversion between Python objects and the client library's JSON values.
//
// Python to JSON (query parameters), the first that applies: None, bool
// (and NumPy booleans), str, dict (or subclass, str keys), any sequence
// with a length (list, tuple, range, bytes, NumPy arrays), an int or other
// __index__ object, a float or other __float__ object. An int within 64
// bits stays an integer (non-negative ones unsigned); a larger one becomes
// the nearest float, and one too large even for a float raises
// OverflowError. NaN and the infinities become null.
// A str holding lone surrogates has each surrogate written as three U+FFFD.
// Every other object (a set, a datetime, a plain object) has no property
// kind and raises TypeError naming its type. A list or dict that contains
// itself, or lists and dicts nested deeper than kMaxNesting, raise
// ValueError.
//
// JSON to Python (results): null, booleans, strings, arrays and objects map
// to None, bool, str, list and dict (keys in the object's order); integers
// to int, except unsigned ones above 2^63 - 1, which become float.
//
// All functions run under the interpreter lock and raise Python exceptions
// (pybind11::error_already_set); every call builds new objects.
#pragma once

#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>

#include "client/graph_client.h"

namespace kestravel::python {

// Lists and dicts inside one parameter value may nest this deep.
inline constexpr size_t kMaxNesting = 127;

nlohmann::json py_to_json(pybind11::handle value);

// The `params` dict of a query: str keys (TypeError otherwise), values by
// py_to_json. A later key with the same text replaces the earlier one.
JsonParams params_to_json_map(pybind11::handle params);

pybind11::object json_to_py(const nlohmann::json& value);

}  // namespace kestravel::python
