// Identifier and name types of the graph: node and relationship ids, node
// labels and relationship types.
#pragma once

#include <atomic>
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

// A name (variable, label, relationship type, property or map key) as a
// statement writes it: as it is when it reads as a plain name (a letter or
// "_", then ASCII letters, digits and "_"), else between backticks, a
// backtick inside doubled: n, name_1, `a b`, `1x`, `a``b`.
std::string name_as_written(std::string_view name);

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

// A relationship type; case-sensitive. A handle on shared, immutable text:
// copies share the text (one reference count), so a relationship record
// spends 8 bytes on its type, and two handles on the same text compare by
// address before they compare bytes. The store hands every relationship of
// one type the same text. The default handle has the empty text.
class EdgeType {
 public:
  EdgeType() noexcept = default;
  explicit EdgeType(std::string name);
  EdgeType(const EdgeType& other) noexcept : rep_(other.rep_) { retain(); }
  EdgeType(EdgeType&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  EdgeType& operator=(const EdgeType& other) noexcept {
    EdgeType copy(other);
    std::swap(rep_, copy.rep_);
    return *this;
  }
  EdgeType& operator=(EdgeType&& other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~EdgeType() { release(); }

  const std::string& name() const noexcept { return rep_ != nullptr ? rep_->text : empty_text(); }
  const std::string& to_string() const noexcept { return name(); }
  std::string fmt_debug() const { return "EdgeType(" + debug_quote(name()) + ")"; }
  // True when both handles share one text (equal texts may still be held
  // apart).
  bool shares_text_with(const EdgeType& other) const noexcept { return rep_ == other.rep_; }

  friend bool operator==(const EdgeType& a, const EdgeType& b) noexcept {
    return a.rep_ == b.rep_ || a.name() == b.name();
  }
  friend std::strong_ordering operator<=>(const EdgeType& a, const EdgeType& b) noexcept {
    if (a.rep_ == b.rep_) return std::strong_ordering::equal;
    return a.name() <=> b.name();
  }

 private:
  struct Rep {
    std::atomic<uint64_t> refs;
    std::string text;
  };
  static const std::string& empty_text() noexcept;
  void retain() noexcept {
    if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (rep_ != nullptr && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
  }

  Rep* rep_ = nullptr;
};
static_assert(sizeof(EdgeType) == 8);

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
    return std::hash<std::string>{}(t.name());
  }
};
