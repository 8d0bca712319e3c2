// Conversion of method arguments from Python objects, one function per
// argument kind. Each is called with the parameter's name, in parameter
// order. A conversion that fails with TypeError (that exact class) raises a
// new TypeError "argument '<name>': <reason>" whose cause is the original
// error's cause; other failures (UnicodeEncodeError for lone surrogates)
// pass unchanged.
//
// Numbers are checked by the one rule every caller's arguments meet
// (check_argument, algo/arguments.h), against the parameter's ArgumentSpec,
// the same the client's method checks: a value out of the spec's bounds,
// or out of the 64-bit range an integer is taken in, raises RuntimeError
// with the rule's refusal, framed as the client's errors of that method
// are ("Algorithm error: page_rank: argument iterations must be an integer
// from 0 to 10000, got -1").
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algo/arguments.h"
#include "client/errors.h"

namespace kestravel::python {

// The method a numeric argument belongs to, as refusals name it, and the
// kind of the client's errors for that method.
struct Method {
  std::string_view name;
  SdkError::Kind errors;
};

// A str (or subclass) that encodes as UTF-8.
std::string text_argument(pybind11::handle value, const char* name);

// None or a str; None gives nothing.
std::optional<std::string> optional_text_argument(pybind11::handle value, const char* name);

// An int (or any __index__ object) within `spec` (an Integer or a NodeId
// spec: node ids and counts), named after the spec.
int64_t integer_argument(pybind11::handle value, Method method, const ArgumentSpec& spec);

// A float, an int, or any __float__ / __index__ object (not a str) within
// `spec` (a Number spec), named after the spec. An int too large for a
// float is out of every bound.
double number_argument(pybind11::handle value, Method method, const ArgumentSpec& spec);

// Any sequence but a str, each element a real number, as 32-bit floats.
std::vector<float> vector_argument(pybind11::handle value, const char* name);

// Any sequence but a str, each element a str.
std::vector<std::string> text_list_argument(pybind11::handle value, const char* name);

// None or a dict (or subclass): the dict, or None.
pybind11::object optional_dict_argument(pybind11::handle value, const char* name);

// Strict UTF-8 text of a str: TypeError for anything else,
// UnicodeEncodeError for a str holding lone surrogates.
std::string utf8_text(pybind11::handle value);

}  // namespace kestravel::python
