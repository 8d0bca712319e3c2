// Conversion of method arguments from Python objects, one function per
// argument kind. Each is called with the parameter's name, in parameter
// order. A conversion that fails with TypeError (that exact class) raises a
// new TypeError "argument '<name>': <reason>" whose cause is the original
// error's cause; other failures (UnicodeEncodeError for lone surrogates,
// OverflowError for a negative or too large integer) pass unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestravel::python {

// A str (or subclass) that encodes as UTF-8.
std::string text_argument(pybind11::handle value, const char* name);

// None or a str; None gives nothing.
std::optional<std::string> optional_text_argument(pybind11::handle value, const char* name);

// An int (or any __index__ object) from 0 to 2^64 - 1: node ids and counts.
uint64_t unsigned_argument(pybind11::handle value, const char* name);

// A float, an int, or any __float__ / __index__ object; not a str.
double real_argument(pybind11::handle value, const char* name);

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
