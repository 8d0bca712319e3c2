// Random MATCH queries over small random graphs, for the planner tests that
// compare plans with a reference: a graph generator that fills a store and a
// model of it, a pattern and WHERE generator, and the query text.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph/store.h"
#include "index/manager.h"
#include "query/parser/ast.h"

namespace kestravel::testing {

using Dir = RelationshipDirection;

// Labels sit in an ordered set, so a node carries each label once and hands them to the store in
// sorted order.
struct ModelNode {
  std::set<std::string> labels;
  int64_t x = 0;
};
struct ModelEdge {
  uint64_t source = 0;
  uint64_t target = 0;
  std::string type;
  int64_t w = 0;
};
// Nodes and relationships by id (ids from 1).
struct Model {
  // Both maps are keyed by the ids the store returned, so an id found in a query row can be looked
  // up here directly.
  std::map<uint64_t, ModelNode> nodes;
  std::map<uint64_t, ModelEdge> edges;
};

// An unset variable is written as an anonymous node, and an unset x as no property map. A variable
// may recur within a query, and then both places mean the same node.
struct GenNode {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  std::optional<int64_t> x;
};
struct GenRel {
  std::optional<std::string> variable;
  std::vector<std::string> types;
  Dir direction = Dir::Outgoing;
  // Lower and upper hop counts. When set, the step is variable-length and its variable stands for
  // a list of relationships instead of a single one.
  std::optional<std::pair<uint64_t, uint64_t>> range;
  std::optional<int64_t> w;
};
struct GenPart {
  std::optional<std::string> path;
  GenNode start;
  std::vector<std::pair<GenRel, GenNode>> chain;
};

// A bound value: a node id, a relationship id, a list of relationship ids
// (a variable-length step) or a path (its nodes, and its relationships in
// `list`).
struct Bound {
  enum Kind { Node, Rel, List, Path } kind = Node;
  uint64_t id = 0;
  std::vector<uint64_t> list;
  std::vector<uint64_t> nodes;
  // Equality compares every field, including those the kind doesn't use, so unused fields must
  // keep their defaults for equal values to match.
  bool operator==(const Bound&) const = default;
  std::string text() const {
    if (kind == Node) return "n" + std::to_string(id);
    if (kind == Rel) return "r" + std::to_string(id);
    if (kind == Path) {
      std::string out = "<";
      for (size_t i = 0; i < nodes.size(); ++i) {
        // A path needs exactly one relationship fewer than nodes: nodes 1, 2, 3 with list 1, 2
        // give <n1,r1,n2,r2,n3>, and a one-node path gives <n1> without reading the list.
        if (i > 0) out += ",r" + std::to_string(list[i - 1]) + ",";
        out += "n" + std::to_string(nodes[i]);
      }
      return out + ">";
    }
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ",r" : "r") + std::to_string(list[i]);
    return out + "]";
  }
};
using Binding = std::map<std::string, Bound>;

// A WHERE conjunct: its text and its truth on a full binding.
struct Condition {
  std::string text;
  // The conditions built below look variables and ids up with at(), which throws when one is
  // missing, so the binding must hold every name the text mentions.
  std::function<bool(const Binding&, const Model&)> holds;
};

// All choices come from one engine, so what a call generates depends on the seed and on every draw
// before it. Adding, removing or reordering a draw changes everything generated afterwards.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Whether patterns may have variable-length steps and path variables.
  bool variable_length = true;
  bool path_variables = true;

  // Gives 0 to n - 1. n must be at least 1, because n - 1 wraps around for zero.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // Returns void because the ASSERT macros need it. Edge ends are drawn as ids 1 to the node
  // count, so the store must be empty on entry and number its nodes from 1.
  void graph(Model& model, GraphStore& store) {
    const size_t nodes = 5 + pick(3);
    for (size_t i = 0; i < nodes; ++i) {
      ModelNode n;
      if (chance(0.5)) n.labels.insert("A");
      if (chance(0.4)) n.labels.insert("B");
      n.x = static_cast<int64_t>(pick(3));
      std::vector<Label> labels;
      for (const std::string& l : n.labels) labels.emplace_back(l);
      PropertyMap props{{"x", PropertyValue(n.x)}};
      auto id = store.create_node_with("default", labels, props);
      ASSERT_TRUE(id.has_value());
      model.nodes[id->value] = n;
    }
    const size_t edges = 6 + pick(7);
    for (size_t i = 0; i < edges; ++i) {
      // Braces evaluate the draws left to right. Both ends are drawn independently, so self-loops
      // and parallel relationships can occur.
      ModelEdge e{1 + pick(nodes), 1 + pick(nodes), chance(0.6) ? "R" : "S", static_cast<int64_t>(pick(2))};
      auto id = store.create_edge(NodeId{e.source}, NodeId{e.target}, e.type);
      ASSERT_TRUE(id.has_value());
      ASSERT_TRUE(store.set_edge_property(*id, "w", PropertyValue(e.w)));
      model.edges[id->value] = e;
    }
  }

  GenNode node() {
    GenNode n;
    // Only three names exist, so they often recur within and across patterns, which produces
    // cycles and joins on shared nodes.
    if (chance(0.7)) n.variable = std::string(1, "abc"[pick(3)]);
    // Draws 3 to 5 add no label, so about half of the nodes are unlabelled.
    size_t l = pick(6);
    if (l == 0) n.labels = {"A"};
    if (l == 1) n.labels = {"B"};
    if (l == 2) n.labels = {"A", "B"};
    if (chance(0.2)) n.x = static_cast<int64_t>(pick(3));
    return n;
  }

  GenRel rel() {
    GenRel r;
    if (chance(0.4)) r.variable = "r" + std::to_string(next_rel_++);
    size_t t = pick(4);
    if (t == 1) r.types = {"R"};
    if (t == 2) r.types = {"S"};
    if (t == 3) r.types = {"R", "S"};
    r.direction = static_cast<Dir>(pick(3));
    // With the flag off, chance is not called at all, so switching it also shifts the later random
    // choices.
    if (variable_length && chance(0.25)) {
      static const std::pair<uint64_t, uint64_t> kRanges[] = {{1, 2}, {0, 2}, {2, 3}, {0, 1}};
      r.range = kRanges[pick(4)];
    }
    if (chance(0.15)) r.w = static_cast<int64_t>(pick(2));
    return r;
  }

  std::vector<GenPart> parts() {
    // Numbering restarts for each query and rises with each named relationship, so no relationship
    // name occurs twice in one query.
    next_rel_ = 1;
    std::vector<GenPart> out(1 + pick(2));
    for (size_t i = 0; i < out.size(); ++i) {
      GenPart& part = out[i];
      if (path_variables && chance(0.3)) part.path = "p" + std::to_string(i);
      part.start = node();
      size_t steps = pick(4);
      for (size_t i = 0; i < steps; ++i) part.chain.emplace_back(rel(), node());
    }
    return out;
  }

  // A conjunct over the named nodes and single relationships.
  std::optional<Condition> condition(const std::vector<std::string>& nodes, const std::vector<std::string>& rels) {
    auto x = [](const Binding& b, const Model& m, const std::string& v) { return m.nodes.at(b.at(v).id).x; };
    int64_t k = static_cast<int64_t>(pick(3));
    size_t kind = pick(10);
    if (kind == 0) {
      bool truth = chance(0.8);
      return Condition{truth ? "1 = 1" : "1 = 2", [truth](const Binding&, const Model&) { return truth; }};
    }
    if (kind == 1 && !rels.empty()) {
      std::string r = rels[pick(rels.size())];
      // Generated w values are 0 or 1, so k is folded into that range: 0, 1 and 2 become 0, 1 and
      // 0.
      return Condition{r + ".w = " + std::to_string(k % 2),
                       [r, k](const Binding& b, const Model& m) { return m.edges.at(b.at(r).id).w == k % 2; }};
    }
    if (nodes.empty()) return std::nullopt;
    std::string v = nodes[pick(nodes.size())];
    // May pick the same name as v, giving tests such as a.x < a.x, which hold for no row.
    std::string u = nodes[pick(nodes.size())];
    switch (kind) {
      case 2:
        return Condition{v + ".x = " + std::to_string(k),
                         [=](const Binding& b, const Model& m) { return x(b, m, v) == k; }};
      case 3:
        return Condition{v + ".x < " + std::to_string(k),
                         [=](const Binding& b, const Model& m) { return x(b, m, v) < k; }};
      case 4:
        return Condition{v + ".x < " + u + ".x",
                         [=](const Binding& b, const Model& m) { return x(b, m, v) < x(b, m, u); }};
      case 5:
        return Condition{"CASE WHEN " + v + ".x = " + std::to_string(k) + " THEN true ELSE false END",
                         [=](const Binding& b, const Model& m) { return x(b, m, v) == k; }};
      case 6:
        return Condition{"any(t IN [" + v + ".x, " + u + ".x] WHERE t = " + std::to_string(k) + ")",
                         [=](const Binding& b, const Model& m) { return x(b, m, v) == k || x(b, m, u) == k; }};
      case 7:
        // NOT applies to the whole comparison. Every generated node has an x, so null never arises
        // and plain != is its exact counterpart.
        return Condition{"NOT " + v + ".x = " + std::to_string(k),
                         [=](const Binding& b, const Model& m) { return x(b, m, v) != k; }};
      case 8:
        return Condition{v + " <> " + u, [=](const Binding& b, const Model&) { return b.at(v).id != b.at(u).id; }};
      // Takes kind 9, and also kind 1 when there is no single named relationship to test.
      default:
        return Condition{v + ".x + " + u + ".x >= " + std::to_string(k + 1),
                         [=](const Binding& b, const Model& m) { return x(b, m, v) + x(b, m, u) >= k + 1; }};
    }
  }

 private:
  std::mt19937 rng_;
  int next_rel_ = 1;
};

inline std::string node_text(const GenNode& n) {
  std::string out = "(" + n.variable.value_or("");
  for (const std::string& l : n.labels) out += ":" + l;
  // Tests whether x is present, not its value, so x = 0 is still written.
  if (n.x) out += " {x: " + std::to_string(*n.x) + "}";
  return out + ")";
}

// Types R and S, range 1..2 and w 0 on an outgoing r1 give -[r1:R|S*1..2 {w: 0}]->. A direction
// neither incoming nor outgoing gets no arrowhead.
inline std::string rel_text(const GenRel& r) {
  std::string body = r.variable.value_or("");
  for (size_t i = 0; i < r.types.size(); ++i) body += (i ? "|" : ":") + r.types[i];
  if (r.range) body += "*" + std::to_string(r.range->first) + ".." + std::to_string(r.range->second);
  if (r.w) body += " {w: " + std::to_string(*r.w) + "}";
  std::string left = r.direction == Dir::Incoming ? "<-[" : "-[";
  std::string right = r.direction == Dir::Outgoing ? "]->" : "]-";
  return left + body + right;
}

inline std::string query_text(const std::vector<GenPart>& parts, const std::vector<Condition>& where) {
  std::string out = "MATCH ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    if (parts[i].path) out += *parts[i].path + " = ";
    out += node_text(parts[i].start);
    for (const auto& [r, n] : parts[i].chain) out += rel_text(r) + node_text(n);
  }
  for (size_t i = 0; i < where.size(); ++i) out += (i ? " AND " : " WHERE ") + where[i].text;
  return out + " RETURN 1";
}

// A store and its model filled by the generator; with `indexes`, property
// indexes on (A, x) and (B, x), made first so that the store fills them.
inline void fill_graph(Generator& gen, GraphStore& store, Model& model, bool indexes) {
  if (indexes) {
    store.property_indexes()->create_index("A", "x");
    store.property_indexes()->create_index("B", "x");
  }
  // A failed ASSERT inside graph ends only that call, so the model may be partly filled when
  // control returns here.
  gen.graph(model, store);
}

// One generated query: its patterns, WHERE conjuncts, the columns worth
// comparing (named nodes, relationships and paths, sorted) and its text.
struct GeneratedQuery {
  std::vector<GenPart> parts;
  std::vector<Condition> where;
  std::vector<std::string> columns;
  std::string text;
};

inline GeneratedQuery generate_query(Generator& gen) {
  GeneratedQuery q;
  q.parts = gen.parts();
  std::vector<std::string> nodes;
  std::vector<std::string> rels;
  std::set<std::string> columns;
  for (const GenPart& part : q.parts) {
    if (part.path) columns.insert(*part.path);
    if (part.start.variable) nodes.push_back(*part.start.variable);
    for (const auto& [r, n] : part.chain) {
      if (r.variable) {
        // Variable-length names are still compared as columns but kept from the conditions, which
        // read one relationship id.
        if (!r.range) rels.push_back(*r.variable);
        columns.insert(*r.variable);
      }
      if (n.variable) nodes.push_back(*n.variable);
    }
  }
  columns.insert(nodes.begin(), nodes.end());
  size_t count = gen.pick(4);
  for (size_t i = 0; i < count; ++i) {
    // A draw that yields no condition is dropped, so a query may have fewer conjuncts than count.
    if (auto c = gen.condition(nodes, rels)) q.where.push_back(std::move(*c));
  }
  q.text = query_text(q.parts, q.where);
  q.columns.assign(columns.begin(), columns.end());
  return q;
}

}  // namespace kestravel::testing
