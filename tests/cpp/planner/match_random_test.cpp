// Random MATCH patterns with WHERE conjuncts over small random graphs: the
// planner's rows must be exactly those of a brute-force matcher written
// here from the pattern semantics, whatever plan the planner picks (start
// order, index scans, joins, filter placement).
//
// Semantics checked: a node variable names one node wherever it occurs; the
// relationships of the clause are pairwise distinct, across its
// comma-separated patterns too (variable-length steps included); a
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
#include "match_random_support.h"
#include "match_test_support.h"

namespace kestravel::testing {
namespace {

// The brute-force matcher of one pattern part.
class PartMatcher {
 public:
  // Each match, with the relationships it uses.
  struct Match {
    Binding binding;
    std::vector<uint64_t> used;
  };

  PartMatcher(const Model& model, const GenPart& part, std::vector<Match>& out)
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
      out_.push_back({b, used_});
      if (part_.path) out_.back().binding[*part_.path] = Bound{Bound::Path, 0, used_, path_nodes_};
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
  std::vector<Match>& out_;
  // The relationships of the pattern so far, in path order, and the nodes
  // of the path so far.
  std::vector<uint64_t> used_;
  std::vector<uint64_t> path_nodes_;
};

std::vector<std::string> brute_force(const Model& model, const std::vector<GenPart>& parts,
                                     const std::vector<Condition>& where, const std::vector<std::string>& columns) {
  std::vector<PartMatcher::Match> rows{PartMatcher::Match{}};
  for (const GenPart& part : parts) {
    std::vector<PartMatcher::Match> matches;
    PartMatcher(model, part, matches).run();
    std::vector<PartMatcher::Match> joined;
    for (const PartMatcher::Match& left : rows) {
      for (const PartMatcher::Match& right : matches) {
        PartMatcher::Match combined = left;
        bool agree = true;
        for (const auto& [name, value] : right.binding) {
          auto [it, fresh] = combined.binding.emplace(name, value);
          if (!fresh && !(it->second == value)) agree = false;
        }
        for (uint64_t edge : right.used) {
          if (std::find(left.used.begin(), left.used.end(), edge) != left.used.end()) agree = false;
          combined.used.push_back(edge);
        }
        if (agree) joined.push_back(std::move(combined));
      }
    }
    rows = std::move(joined);
  }
  std::vector<std::string> out;
  for (const PartMatcher::Match& match : rows) {
    const Binding& b = match.binding;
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
    // Half the graphs have property indexes, so index scans take part.
    fill_graph(gen, store, model, g % 2 == 1);
    for (int p = 0; p < kPatternsPerGraph; ++p) {
      GeneratedQuery q = generate_query(gen);
      const std::vector<GenPart>& parts = q.parts;
      const std::vector<Condition>& where = q.where;
      const std::string& query = q.text;
      const std::vector<std::string>& column_list = q.columns;
      std::vector<std::string> expected = brute_force(model, parts, where, column_list);
      EXPECT_EQ(rows_of(query, store, column_list, p % 2 == 1), expected)
          << "graph " << g << ": " << query << "\n" << plan_of(query, store);
    }
  }
}

}  // namespace
}  // namespace kestravel::testing
