// Conversion of method arguments from Python objects, with the module's own
// error texts: a conversion that fails with TypeError is raised as
// TypeError "argument '<name>': <reason>"; other failures (UnicodeEncodeError
// for lone surrogates, OverflowError for out-of-range integers) pass
// unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace kestravel::python {

// A str (or subclass) that encodes as UTF-8.
std::string text_argument(pybind11::handle value, const char* name);

}  // namespace kestravel::python
