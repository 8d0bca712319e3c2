// Random MATCH patterns with WHERE conjuncts over small random graphs: the
// planner's rows must be exactly those of a brute-force matcher written
// here from the pattern semantics, whatever plan the planner picks (start
// order, index scans, joins, filter placement).
//
// Semantics checked: a node variable names one node wherever it occurs; the
// relationships of one pattern are pairwise distinct (variable-length steps
// included), relationships of different patterns may repeat; a
// variable-length step is a trail of min..max relationships each matching
// the step's types, direction and property map; labels must all be
// carried; Both follows every relationship touching the node once.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "graph/store.h"
#include "index/manager.h"
#include "match_test_support.h"

namespace kestravel::testing {
namespace {

using Dir = RelationshipDirection;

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
  std::map<uint64_t, ModelNode> nodes;
  std::map<uint64_t, ModelEdge> edges;
};

struct GenNode {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  std::optional<int64_t> x;
};
struct GenRel {
  std::optional<std::string> variable;
  std::vector<std::string> types;
  Dir direction = Dir::Outgoing;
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
  bool operator==(const Bound&) const = default;
  std::string text() const {
    if (kind == Node) return "n" + std::to_string(id);
    if (kind == Rel) return "r" + std::to_string(id);
    if (kind == Path) {
      std::string out = "<";
      for (size_t i = 0; i < nodes.size(); ++i) {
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
  std::function<bool(const Binding&, const Model&)> holds;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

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
      ModelEdge e{1 + pick(nodes), 1 + pick(nodes), chance(0.6) ? "R" : "S", static_cast<int64_t>(pick(2))};
      auto id = store.create_edge(NodeId{e.source}, NodeId{e.target}, e.type);
      ASSERT_TRUE(id.has_value());
      ASSERT_TRUE(store.set_edge_property(*id, "w", PropertyValue(e.w)));
      model.edges[id->value] = e;
    }
  }

  GenNode node() {
    GenNode n;
    if (chance(0.7)) n.variable = std::string(1, "abc"[pick(3)]);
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
    if (chance(0.25)) {
      static const std::pair<uint64_t, uint64_t> kRanges[] = {{1, 2}, {0, 2}, {2, 3}, {0, 1}};
      r.range = kRanges[pick(4)];
    }
    if (chance(0.15)) r.w = static_cast<int64_t>(pick(2));
    return r;
  }

  std::vector<GenPart> parts() {
    next_rel_ = 1;
    std::vector<GenPart> out(1 + pick(2));
    for (size_t i = 0; i < out.size(); ++i) {
      GenPart& part = out[i];
      if (chance(0.3)) part.path = "p" + std::to_string(i);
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
      return Condition{r + ".w = " + std::to_string(k % 2),
                       [r, k](const Binding& b, const Model& m) { return m.edges.at(b.at(r).id).w == k % 2; }};
    }
    if (nodes.empty()) return std::nullopt;
    std::string v = nodes[pick(nodes.size())];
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
        return Condition{"NOT " + v + ".x = " + std::to_string(k),
                         [=](const Binding& b, const Model& m) { return x(b, m, v) != k; }};
      case 8:
        return Condition{v + " <> " + u, [=](const Binding& b, const Model&) { return b.at(v).id != b.at(u).id; }};
      default:
        return Condition{v + ".x + " + u + ".x >= " + std::to_string(k + 1),
                         [=](const Binding& b, const Model& m) { return x(b, m, v) + x(b, m, u) >= k + 1; }};
    }
  }

 private:
  std::mt19937 rng_;
  int next_rel_ = 1;
};

std::string node_text(const GenNode& n) {
  std::string out = "(" + n.variable.value_or("");
  for (const std::string& l : n.labels) out += ":" + l;
  if (n.x) out += " {x: " + std::to_string(*n.x) + "}";
  return out + ")";
}

std::string rel_text(const GenRel& r) {
  std::string body = r.variable.value_or("");
  for (size_t i = 0; i < r.types.size(); ++i) body += (i ? "|" : ":") + r.types[i];
  if (r.range) body += "*" + std::to_string(r.range->first) + ".." + std::to_string(r.range->second);
  if (r.w) body += " {w: " + std::to_string(*r.w) + "}";
  std::string left = r.direction == Dir::Incoming ? "<-[" : "-[";
  std::string right = r.direction == Dir::Outgoing ? "]->" : "]-";
  return left + body + right;
}

std::string query_text(const std::vector<GenPart>& parts, const std::vector<Condition>& where) {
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

// The brute-force matcher of one pattern part.
class PartMatcher {
 public:
  PartMatcher(const Model& model, const GenPart& part, std::vector<Binding>& out)
      : model_(model), part_(part), out_(out) {}

  void run() {
    for (const auto& [id, n] : model_.nodes) {
      Binding b;
      if (!node_fits(part_.start, id, b)) continue;
      path_nodes_ = {id};
      step(0, id, b);
    }
  }

 private:
  bool node_fits(const GenNode& g, uint64_t id, Binding& b) const {
    const ModelNode& n = model_.nodes.at(id);
    for (const std::string& l : g.labels) {
      if (!n.labels.contains(l)) return false;
    }
    if (g.x && n.x != *g.x) return false;
    if (!g.variable) return true;
    auto it = b.find(*g.variable);
    if (it != b.end()) return it->second == Bound{Bound::Node, id, {}, {}};
    b[*g.variable] = Bound{Bound::Node, id, {}, {}};
    return true;
  }

  bool rel_fits(const GenRel& r, uint64_t id) const {
    const ModelEdge& e = model_.edges.at(id);
    if (!r.types.empty() && std::find(r.types.begin(), r.types.end(), e.type) == r.types.end()) return false;
    if (r.w && e.w != *r.w) return false;
    return std::find(used_.begin(), used_.end(), id) == used_.end();
  }

  // The relationships from `node` in the direction, with the neighbour.
  std::vector<std::pair<uint64_t, uint64_t>> hops(uint64_t node, Dir d) const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& [id, e] : model_.edges) {
      if (d != Dir::Incoming && e.source == node) {
        out.emplace_back(id, e.target);
      } else if (d != Dir::Outgoing && e.target == node) {
        out.emplace_back(id, e.source);
      }
    }
    return out;
  }

  void step(size_t i, uint64_t at, const Binding& b) {
    if (i == part_.chain.size()) {
      out_.push_back(b);
      if (part_.path) out_.back()[*part_.path] = Bound{Bound::Path, 0, used_, path_nodes_};
      return;
    }
    const auto& [r, n] = part_.chain[i];
    if (!r.range) {
      for (auto [edge, next] : hops(at, r.direction)) {
        if (!rel_fits(r, edge)) continue;
        Binding nb = b;
        if (r.variable) nb[*r.variable] = Bound{Bound::Rel, edge, {}, {}};
        if (!node_fits(n, next, nb)) continue;
        used_.push_back(edge);
        path_nodes_.push_back(next);
        step(i + 1, next, nb);
        path_nodes_.pop_back();
        used_.pop_back();
      }
      return;
    }
    trail(i, at, b, {});
  }

  // Extends a variable-length step's trail from `at`, `taken` so far.
  void trail(size_t i, uint64_t at, const Binding& b, std::vector<uint64_t> taken) {
    const auto& [r, n] = part_.chain[i];
    if (taken.size() >= r.range->first) {
      Binding nb = b;
      if (r.variable) nb[*r.variable] = Bound{Bound::List, 0, taken, {}};
      if (node_fits(n, at, nb)) step(i + 1, at, nb);
    }
    if (taken.size() == r.range->second) return;
    for (auto [edge, next] : hops(at, r.direction)) {
      if (!rel_fits(r, edge)) continue;
      used_.push_back(edge);
      path_nodes_.push_back(next);
      taken.push_back(edge);
      trail(i, next, b, taken);
      taken.pop_back();
      path_nodes_.pop_back();
      used_.pop_back();
    }
  }

  const Model& model_;
  const GenPart& part_;
  std::vector<Binding>& out_;
  // The relationships of the pattern so far, in path order, and the nodes
  // of the path so far.
  std::vector<uint64_t> used_;
  std::vector<uint64_t> path_nodes_;
};

std::vector<std::string> brute_force(const Model& model, const std::vector<GenPart>& parts,
                                     const std::vector<Condition>& where, const std::vector<std::string>& columns) {
  std::vector<Binding> rows{Binding{}};
  for (const GenPart& part : parts) {
    std::vector<Binding> matches;
    PartMatcher(model, part, matches).run();
    std::vector<Binding> joined;
    for (const Binding& left : rows) {
      for (const Binding& right : matches) {
        Binding combined = left;
        bool agree = true;
        for (const auto& [name, value] : right) {
          auto [it, fresh] = combined.emplace(name, value);
          if (!fresh && !(it->second == value)) agree = false;
        }
        if (agree) joined.push_back(std::move(combined));
      }
    }
    rows = std::move(joined);
  }
  std::vector<std::string> out;
  for (const Binding& b : rows) {
    if (!std::all_of(where.begin(), where.end(), [&](const Condition& c) { return c.holds(b, model); })) continue;
    std::string line;
    for (const std::string& column : columns) line += (line.empty() ? "" : " ") + column + "=" + b.at(column).text();
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MatchRandom, PlansGiveTheRowsOfABruteForceMatcher) {
  constexpr int kGraphs = 8;
  constexpr int kPatternsPerGraph = 40;
  for (int g = 0; g < kGraphs; ++g) {
    Generator gen(static_cast<uint32_t>(1000 + g));
    GraphStore store;
    Model model;
    // Half the graphs have property indexes, so index scans take part;
    // made first, so that the store fills them.
    if (g % 2 == 1) {
      store.property_indexes()->create_index("A", "x");
      store.property_indexes()->create_index("B", "x");
    }
    gen.graph(model, store);
    for (int p = 0; p < kPatternsPerGraph; ++p) {
      std::vector<GenPart> parts = gen.parts();
      std::vector<std::string> nodes;
      std::vector<std::string> rels;
      std::set<std::string> columns;
      for (const GenPart& part : parts) {
        if (part.path) columns.insert(*part.path);
        if (part.start.variable) nodes.push_back(*part.start.variable);
        for (const auto& [r, n] : part.chain) {
          if (r.variable) {
            if (!r.range) rels.push_back(*r.variable);
            columns.insert(*r.variable);
          }
          if (n.variable) nodes.push_back(*n.variable);
        }
      }
      columns.insert(nodes.begin(), nodes.end());
      std::vector<Condition> where;
      size_t count = gen.pick(4);
      for (size_t i = 0; i < count; ++i) {
        if (auto c = gen.condition(nodes, rels)) where.push_back(std::move(*c));
      }
      std::string query = query_text(parts, where);
      std::vector<std::string> column_list(columns.begin(), columns.end());
      std::vector<std::string> expected = brute_force(model, parts, where, column_list);
      EXPECT_EQ(rows_of(query, store, column_list, p % 2 == 1), expected)
          << "graph " << g << ": " << query << "\n" << plan_of(query, store);
    }
  }
}

}  // namespace
}  // namespace kestravel::testing
