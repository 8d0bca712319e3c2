// Conversion between Python objects and the database's values.
//
// Python to the engine's values (query parameters), the first that applies:
// None, bool (and NumPy booleans), str, dict (or subclass, str keys) as a
// Map, any sequence with a length (list, tuple, range, bytes, NumPy arrays)
// as an Array, an int or other __index__ object, a float or other __float__
// object. An int within 64 bits stays an Integer; a larger one becomes the
// nearest Float, and one too large even for a float raises OverflowError.
// Floats keep their value, NaN and the infinities included. A str holding
// lone surrogates has each surrogate written as three U+FFFD. A complex
// number, and every other object (a set, a datetime, a plain object), has
// no property kind and raises TypeError naming its type. A list or dict
// that contains itself, lists and dicts nested deeper than kMaxNesting, and
// a value of more than kMaxParameterElements elements raise ValueError.
//
// Lists, tuples and dicts are converted from a snapshot taken when the
// conversion reaches them, so code that runs meanwhile (an element's
// __index__, __float__ or __str__) cannot change what is read.
//
// JSON to Python (results): null, booleans, strings, arrays and objects map
// to None, bool, str, list and dict (keys in the object's order); integers
// to int, except unsigned ones above 2^63 - 1, which become float.
//
// All functions run under the interpreter lock and raise Python exceptions
// (pybind11::error_already_set); every call builds new objects.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "graph/property.h"

namespace kestravel::python {

// Lists and dicts inside one parameter value may nest this deep: as deep as
// every value of the engine (graph/property.h).
inline constexpr size_t kMaxNesting = kMaxValueNesting;
// Elements one parameter value may hold, all levels together, a list that
// appears several times counted each time (x = [x, x] doubles it): checked
// before the containers are made.
inline constexpr uint64_t kMaxParameterElements = uint64_t{1} << 26;

PropertyValue py_to_value(pybind11::handle value);

// The `params` dict of a query: str keys (TypeError otherwise), values by
// py_to_value. A later key with the same text replaces the earlier one.
PropertyMap params_to_values(pybind11::handle params);
// The same, adding to `elements` the number of values made (lists and maps
// counted with their elements).
PropertyMap params_to_values(pybind11::handle params, uint64_t& elements);

pybind11::object json_to_py(const nlohmann::json& value);

}  // namespace kestravel::python
