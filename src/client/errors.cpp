/*
 * Builds SdkError values and renders them as text. An error keeps its kind and message apart, and
 * to_string puts the kind's prefix in front only when asked.
 */
#include "client/errors.h"

#include "query/eval/value.h"

namespace kestravel {

std::string_view SdkError::prefix(Kind kind) {
  switch (kind) {
    case Kind::Query: return "Query error: ";
    case Kind::Connection: return "Connection error: ";
    case Kind::Protocol: return "Protocol error: ";
    case Kind::Http: return "HTTP error: ";
    case Kind::Serialization: return "Serialization error: ";
    case Kind::Io: return "I/O error: ";
    case Kind::Vector: return "Vector error: ";
    case Kind::Algorithm: return "Algorithm error: ";
    case Kind::Persistence: return "Persistence error: ";
    case Kind::OutOfMemory: return "Out of memory: ";
  }
  // Reached only by a value that has no case above.
  return "";
}

// The kind picks just the message; each branch goes through out_of_memory.
SdkError SdkError::out_of_memory_in(Kind kind) {
  switch (kind) {
    case Kind::Query: return out_of_memory(ExecutionError::out_of_memory().message());
    case Kind::Vector: return out_of_memory("the vector index is unchanged");
    default: return out_of_memory("the call changed nothing");
  }
}

SdkError SdkError::result_out_of_memory() {
  return out_of_memory("the call completed, but its result could not be made");
}

// The engine's text keeps its own prefix, so to_string gives "Query error: Runtime error: Query
// cancelled".
SdkError SdkError::engine(Kind kind, const ExecutionError& error) { return {kind, error.to_string()}; }

std::string SdkError::to_string() const {
  std::string out(prefix(kind_));
  out += message_;
  return out;
}

}  // namespace kestravel
