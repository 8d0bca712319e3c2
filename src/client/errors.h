// SdkError: the client library's one error type. Every client operation
// returns its result or an SdkError (std::expected); nothing throws out of
// the library.
//
// Each kind carries one text and shows as the kind's prefix followed at once
// by that text ("Query error: Parse error: ..."). The kinds that stand for a
// failure of another component (HTTP client, JSON reader or writer,
// operating-system I/O) carry that failure's own text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kestravel {

class ExecutionError;

class SdkError {
 public:
  // Codes are the positions.
  enum class Kind : uint8_t {
    Query = 0,
    Connection = 1,
    Protocol = 2,
    Http = 3,
    Serialization = 4,
    Io = 5,
    Vector = 6,
    Algorithm = 7,
    Persistence = 8,
    // The memory an operation needed could not be had; the operation
    // changed nothing (a statement was taken back whole).
    OutOfMemory = 9,
  };

  SdkError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static SdkError query(std::string message) { return {Kind::Query, std::move(message)}; }
  static SdkError connection(std::string message) { return {Kind::Connection, std::move(message)}; }
  static SdkError protocol(std::string message) { return {Kind::Protocol, std::move(message)}; }
  static SdkError http(std::string message) { return {Kind::Http, std::move(message)}; }
  static SdkError serialization(std::string message) {
    return {Kind::Serialization, std::move(message)};
  }
  static SdkError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static SdkError vector(std::string message) { return {Kind::Vector, std::move(message)}; }
  static SdkError algorithm(std::string message) { return {Kind::Algorithm, std::move(message)}; }
  static SdkError persistence(std::string message) {
    return {Kind::Persistence, std::move(message)};
  }
  static SdkError out_of_memory(std::string message) { return {Kind::OutOfMemory, std::move(message)}; }
  // Memory that ran out in an operation whose errors are of `kind` (a
  // std::bad_alloc, or an engine's or index's own OutOfMemory error): the
  // one error every such failure becomes, with the text the README quotes
  // (MemoryError in Python), "Out of memory: " followed by
  //   Query:  "the statement changed nothing" (ExecutionError's own text;
  //           the statement was taken back whole),
  //   Vector: "the vector index is unchanged",
  //   any other kind: "the call changed nothing".
  static SdkError out_of_memory_in(Kind kind);
  // Memory that ran out after the operation completed, while its result
  // was made (what it changed stays): "Out of memory: the call completed,
  // but its result could not be made".
  static SdkError result_out_of_memory();
  // An engine error, or a refusal the client makes in the engine's terms,
  // as an error of `kind`: the engine's kind and text after the kind's
  // prefix ("Query error: Runtime error: ..."), as every failed statement
  // shows.
  static SdkError engine(Kind kind, const ExecutionError& error);

  Kind kind() const { return kind_; }
  // What the kind carries, without the prefix.
  const std::string& message() const { return message_; }

  // "Query error: ", "Connection error: ", "Protocol error: ", "HTTP error: ",
  // "Serialization error: ", "I/O error: ", "Vector error: ",
  // "Algorithm error: ", "Persistence error: ", "Out of memory: ".
  static std::string_view prefix(Kind kind);
  // The prefix followed by the message.
  std::string to_string() const;

  friend bool operator==(const SdkError&, const SdkError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

template <typename T>
using SdkResult = std::expected<T, SdkError>;

}  // namespace kestravel
