// Identifier and name types of the graph: node and relationship ids, node
// labels and relationship types.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kestravel {

// Ids are allocated by the store starting at 1; 0 is never a valid id.
struct NodeId {
  uint64_t value = 0;
  friend constexpr auto operator<=>(NodeId, NodeId) = default;
  std::string to_string() const { return "NodeId(" + std::to_string(value) + ")"; }
};

struct EdgeId {
  uint64_t value = 0;
  friend constexpr auto operator<=>(EdgeId, EdgeId) = default;
  std::string to_string() const { return "EdgeId(" + std::to_string(value) + ")"; }
};

// Writes text in its debug form: between double quotes, with \" \\ \0 \t \r
// \n escaped and combining or non-printable characters as \u{hex}.
std::string debug_quote(std::string_view text);

// A node label; case-sensitive.
struct Label {
  std::string name;
  Label() = default;
  explicit Label(std::string n) : name(std::move(n)) {}
  friend bool operator==(const Label&, const Label&) = default;
  friend auto operator<=>(const Label&, const Label&) = default;
  const std::string& to_string() const { return name; }
  std::string fmt_debug() const { return "Label(" + debug_quote(name) + ")"; }
};

// A relationship type; case-sensitive.
struct EdgeType {
  std::string name;
  EdgeType() = default;
  explicit EdgeType(std::string n) : name(std::move(n)) {}
  friend bool operator==(const EdgeType&, const EdgeType&) = default;
  friend auto operator<=>(const EdgeType&, const EdgeType&) = default;
  const std::string& to_string() const { return name; }
  std::string fmt_debug() const { return "EdgeType(" + debug_quote(name) + ")"; }
};

// Transparent string hash, so maps keyed by std::string can be searched with
// a std::string_view without building a string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace kestravel

template <>
struct std::hash<kestravel::NodeId> {
  size_t operator()(kestravel::NodeId id) const noexcept { return std::hash<uint64_t>{}(id.value); }
};
template <>
struct std::hash<kestravel::EdgeId> {
  size_t operator()(kestravel::EdgeId id) const noexcept { return std::hash<uint64_t>{}(id.value); }
};
template <>
struct std::hash<kestravel::Label> {
  size_t operator()(const kestravel::Label& l) const noexcept { return std::hash<std::string>{}(l.name); }
};
template <>
struct std::hash<kestravel::EdgeType> {
  size_t operator()(const kestravel::EdgeType& t) const noexcept {
    return std::hash<std::string>{}(t.name);
  }
};
