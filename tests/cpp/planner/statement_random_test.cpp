// Generated read statements over small random graphs, each compared with a
// brute-force evaluation written here: MATCH patterns (one to three nodes,
// products, clauses sharing a node, OPTIONAL MATCH), WHERE conjuncts, and
// RETURN shapes with DISTINCT, aggregation, WITH, ORDER BY, SKIP and LIMIT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "random_graph.h"
#include "statement_test_support.h"

namespace kestravel {
namespace {

using Int = std::optional<int64_t>;
using planner_test::build_store;
using planner_test::for_each_step;
using planner_test::kLabels;
using planner_test::kTypes;
using planner_test::model_cell;
using planner_test::RandomGraph;


// ---------------------------------------------------------------- queries

struct Step {
  int type;  // -1: any
  int direction;  // 0 ->, 1 <-, 2 both
  // Variable the hop arrives at, which is also where the next step of the path sets out from. A
  // name bound earlier ties the hop to that node.
  std::string node;
  int label;  // -1: any
};

// A lone node when steps is empty; otherwise the hops are walked in order from start.
struct Path {
  std::string start;
  int label;
  std::vector<Step> steps;
};

// One MATCH with its comma-separated paths. The paths share one set of used relationships, so a
// relationship is taken at most once in the whole clause but may come back in another clause.
struct Clause {
  bool optional = false;
  std::vector<Path> paths;
};

// x.prop <op> k, x.v < y.w, or x.w IS NULL.
struct Conjunct {
  int form;  // 0 x.v = k, 1 x.w > k, 2 x.v < y.w, 3 x.v <> k, 4 x.w IS NULL
  // y is read by form 2 only, and k by forms 0, 1 and 3. The generator fills them in any case, and
  // the other forms ignore them.
  std::string x, y;
  int64_t k;
};

// A value in a result row: null, an integer, or a node (its index).
struct Cell {
  // Comes first in the comparison, so nulls sort before integers and integers before nodes. A null
  // is always built with value 0; otherwise two nulls would differ, and DISTINCT and grouping
  // would keep them apart.
  int rank;  // 0 null, 1 integer, 2 node
  int64_t value;
  friend auto operator<=>(const Cell&, const Cell&) = default;
  std::string text() const {
    if (rank == 0) return "null";
    if (rank == 1) return std::to_string(value);
    // Indexes count from 0 and the printed number from 1, so node 0 reads "#1". The text has to
    // match what model_cell gives for the planner's rows.
    return "#" + std::to_string(value + 1);
  }
};
using Row = std::vector<Cell>;

// A returned item: prop 0 v, 1 w, 2 the node itself.
struct Item {
  std::string var;
  int prop;
  // Serves as the expression in the statement, as the name used in ORDER BY, and as the key by
  // which the generator drops repeated items.
  std::string text() const {
    if (prop == 2) return var;
    return var + (prop == 0 ? ".v" : ".w");
  }
};

struct Aggregate {
  // 0 count(*), 1 count(y.w), 2 sum(y.v), 3 min(y.w), 4 max(y.v),
  // 5 count(DISTINCT y.v), and aggregates nested in expressions: 6
  // size(collect(y.w)), 7 count(*) + sum(y.v)
  int kind;
  // Not read by count(*), but filled in for it too.
  std::string var;
  std::string text() const {
    switch (kind) {
      case 0: return "count(*)";
      case 1: return "count(" + var + ".w)";
      case 2: return "sum(" + var + ".v)";
      case 3: return "min(" + var + ".w)";
      case 4: return "max(" + var + ".v)";
      case 5: return "count(DISTINCT " + var + ".v)";
      case 6: return "size(collect(" + var + ".w))";
      default: return "count(*) + sum(" + var + ".v)";
    }
  }
};

// The one description both sides work from: query_text writes it as a statement for the planner,
// and expected_rows evaluates it directly. A new field must be given the same meaning in both, or
// the comparison fails without a planner error.
struct Query {
  std::vector<Clause> clauses;
  std::vector<Conjunct> where;
  // The WHERE stands after a WITH that passes every variable on, instead of
  // after the first clause.
  bool where_after_with = false;
  // UNWIND [1, 2] AS u after the MATCH clauses: every row twice.
  bool unwind = false;
  int shape = 0;  // 0 plain items, 1 aggregation in RETURN, 2 aggregation in WITH, filtered
  std::vector<Item> items;
  bool distinct = false;
  std::optional<Item> key;
  Aggregate aggregate{};
  bool ordered = false;
  // One entry per result column, in column order. query_text and the sort in expected_rows index
  // it without a check, so it must be filled whenever ordered is set.
  std::vector<bool> descending;
  std::optional<int64_t> skip, limit;
};

std::string node_text(const std::string& var, int label) {
  return "(" + var + (label >= 0 ? std::string(":") + kLabels[label] : "") + ")";
}

// Type and label are left out when they are -1. Direction 1 towards b with neither gives "<--(b)".
std::string step_text(const Step& s) {
  std::string type = s.type >= 0 ? std::string("[:") + kTypes[s.type] + "]" : "";
  std::string rel = s.direction == 0 ? "-" + type + "->" : s.direction == 1 ? "<-" + type + "-" : "-" + type + "-";
  if (type.empty()) rel = s.direction == 0 ? "-->" : s.direction == 1 ? "<--" : "--";
  return rel + node_text(s.node, s.label);
}

// The form numbers must mean the same here as in BruteForce::evaluate.
std::string conjunct_text(const Conjunct& c) {
  switch (c.form) {
    case 0: return c.x + ".v = " + std::to_string(c.k);
    case 1: return c.x + ".w > " + std::to_string(c.k);
    case 2: return c.x + ".v < " + c.y + ".w";
    case 3: return c.x + ".v <> " + std::to_string(c.k);
    default: return c.x + ".w IS NULL";
  }
}

std::string where_text(const std::vector<Conjunct>& where) {
  std::string out;
  for (size_t c = 0; c < where.size(); ++c) {
    if (c > 0) out += " AND ";
    out += conjunct_text(where[c]);
  }
  return out;
}

// Writes the clauses in the order in which they take effect: MATCH clauses, UNWIND, the optional
// WITH, the result shape, then ORDER BY, SKIP and LIMIT.
std::string query_text(const Query& q) {
  std::string out;
  for (size_t i = 0; i < q.clauses.size(); ++i) {
    const Clause& clause = q.clauses[i];
    if (!out.empty()) out += " ";
    out += clause.optional ? "OPTIONAL MATCH " : "MATCH ";
    for (size_t p = 0; p < clause.paths.size(); ++p) {
      if (p > 0) out += ", ";
      out += node_text(clause.paths[p].start, clause.paths[p].label);
      for (const auto& s : clause.paths[p].steps) out += step_text(s);
    }
    // The WHERE stands after the first clause: it only reads its variables
    // or those of the non-optional clauses.
    if (i == 0 && !q.where.empty() && !q.where_after_with) out += " WHERE " + where_text(q.where);
  }
  // The WITH that may follow does not pass u on, yet the doubled rows stay, because a WITH without
  // DISTINCT keeps repeats.
  if (q.unwind) out += " UNWIND [1, 2] AS u";
  if (q.where_after_with) {
    std::vector<std::string> vars;
    for (const auto& clause : q.clauses) {
      for (const auto& p : clause.paths) {
        vars.push_back(p.start);
        for (const auto& s : p.steps) vars.push_back(s.node);
      }
    }
    // Clauses may share a variable, and a name passed twice by WITH is refused as a repeated
    // column. std::unique removes neighbours only, hence the sort: a, b, b, c becomes a, b, c.
    std::sort(vars.begin(), vars.end());
    vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
    out += " WITH " + planner_test::joined(vars, ", ");
    if (!q.where.empty()) out += " WHERE " + where_text(q.where);
  }
  std::vector<std::string> columns;
  if (q.shape == 0) {
    out += q.distinct ? " RETURN DISTINCT " : " RETURN ";
    for (size_t i = 0; i < q.items.size(); ++i) {
      out += (i > 0 ? ", " : "") + q.items[i].text();
      columns.push_back(q.items[i].text());
    }
  } else {
    std::string items;
    if (q.key) {
      items = q.key->text() + " AS k, ";
      columns.push_back("k");
    }
    items += q.aggregate.text() + " AS c";
    columns.push_back("c");
    if (q.shape == 1) {
      out += " RETURN " + items;
    } else {
      // Here the filter reads the finished aggregate, so it drops whole groups and not the rows
      // that go into them.
      out += " WITH " + items + " WHERE c > 1 RETURN " + (q.key ? "k, c" : "c");
    }
  }
  // Sorts by every column. Rows that still tie are then equal in full, so their order among
  // themselves cannot be seen in the result.
  if (q.ordered) {
    out += " ORDER BY ";
    for (size_t i = 0; i < columns.size(); ++i) {
      out += (i > 0 ? ", " : "") + columns[i] + (q.descending[i] ? " DESC" : "");
    }
  }
  if (q.skip) out += " SKIP " + std::to_string(*q.skip);
  if (q.limit) out += " LIMIT " + std::to_string(*q.limit);
  return out;
}

// ----------------------------------------------------------- brute force

using Binding = std::map<std::string, int>;  // node variable -> index, -1 null

// Finds all matches by trying every node and following relationships depth first, with no planning
// or index, so that it shares no logic with the planner. It keeps only a reference to the graph,
// which must outlive it.
class BruteForce {
 public:
  explicit BruteForce(const RandomGraph& g) : g_(g) {}

  std::vector<Binding> match(const Query& q) const {
    // One row with nothing bound, so the first clause has a row to extend; starting from no rows
    // would give no matches at all.
    std::vector<Binding> rows{Binding{}};
    for (size_t i = 0; i < q.clauses.size(); ++i) {
      std::vector<Binding> next;
      for (const auto& row : rows) {
        std::vector<Binding> found;
        // Fresh for each row and clause: a relationship may not repeat within a clause, but a
        // later clause may take it again.
        std::vector<bool> used(g_.edges.size(), false);
        match_paths(q.clauses[i], 0, row, used, found);
        if (found.empty() && q.clauses[i].optional) {
          Binding nulls = row;
          // try_emplace leaves bound variables alone and adds only the new ones as null. With a
          // bound to node 2 and no hop to b, the row becomes a = 2, b = -1.
          for (const auto& var : clause_variables(q.clauses[i])) nulls.try_emplace(var, -1);
          found.push_back(nulls);
        }
        next.insert(next.end(), found.begin(), found.end());
      }
      rows = std::move(next);
      // Filtering right after the first clause also fits a WHERE written after the WITH: the
      // conjuncts read only variables of the first clause, and later clauses do not change those,
      // so the same rows remain either way.
      if (i == 0) {
        std::erase_if(rows, [&](const Binding& b) { return !passes(q.where, b); });
      }
    }
    if (q.unwind) {
      std::vector<Binding> twice;
      for (const auto& row : rows) {
        twice.push_back(row);
        twice.push_back(row);
      }
      rows = std::move(twice);
    }
    return rows;
  }

  Cell cell(const Item& item, const Binding& b) const {
    int node = b.at(item.var);
    // A variable left null by an OPTIONAL MATCH gives null for its properties and for the node
    // itself.
    if (node < 0) return {0, 0};
    if (item.prop == 2) return {2, node};
    const Int& value = item.prop == 0 ? g_.nodes[node].v : g_.nodes[node].w;
    return value ? Cell{1, *value} : Cell{0, 0};
  }

 private:
  static std::vector<std::string> clause_variables(const Clause& clause) {
    std::vector<std::string> vars;
    for (const auto& p : clause.paths) {
      vars.push_back(p.start);
      for (const auto& s : p.steps) vars.push_back(s.node);
    }
    return vars;
  }

  // May add var to b, so callers pass a copy made for this one candidate. A variable already bound
  // accepts only its own node, and one bound to null (-1) accepts none, since node indexes start
  // at 0.
  bool node_fits(const std::string& var, int label, int node, Binding& b) const {
    if (label >= 0 && g_.nodes[node].label != label) return false;
    auto it = b.find(var);
    if (it != b.end()) return it->second == node;
    b[var] = node;
    return true;
  }

  // Works through the paths from left to right and adds a binding to out once all are matched. It
  // calls match_steps for each start, which calls back with the next path, so the recursion yields
  // each combination of the paths.
  void match_paths(const Clause& clause, size_t path, const Binding& b, std::vector<bool>& used,
                   std::vector<Binding>& out) const {
    if (path == clause.paths.size()) {
      out.push_back(b);
      return;
    }
    const Path& p = clause.paths[path];
    // Tries every node even when the start is already bound; node_fits then lets only the bound
    // node through.
    for (int n = 0; n < static_cast<int>(g_.nodes.size()); ++n) {
      Binding next = b;
      if (node_fits(p.start, p.label, n, next)) match_steps(clause, path, 0, n, next, used, out);
    }
  }

  void match_steps(const Clause& clause, size_t path, size_t step, int at, const Binding& b,
                   std::vector<bool>& used, std::vector<Binding>& out) const {
    const Path& p = clause.paths[path];
    if (step == p.steps.size()) {
      match_paths(clause, path + 1, b, used, out);
      return;
    }
    const Step& s = p.steps[step];
    for_each_step(g_, at, s.type, s.direction, used, [&](size_t e, int other) {
      Binding next = b;
      if (!node_fits(s.node, s.label, other, next)) return;
      // Marked only while the rest of the clause is matched from here, and cleared afterwards so
      // that sibling branches can take the relationship. The early return above comes before the
      // mark and so has nothing to undo.
      used[e] = true;
      match_steps(clause, path, step + 1, other, next, used, out);
      used[e] = false;
    });
  }

  // A comparison with a missing property is unknown, given as nullopt, while IS NULL is always
  // true or false. The nodes must be bound: a null variable would index the vector with -1. The
  // conjuncts read only the first clause, which the generator never makes optional.
  std::optional<bool> evaluate(const Conjunct& c, const Binding& b) const {
    const auto& x = g_.nodes[b.at(c.x)];
    switch (c.form) {
      case 0: return x.v ? std::optional(*x.v == c.k) : std::nullopt;
      case 1: return x.w ? std::optional(*x.w > c.k) : std::nullopt;
      case 2: {
        const auto& y = g_.nodes[b.at(c.y)];
        if (!x.v || !y.w) return std::nullopt;
        return *x.v < *y.w;
      }
      case 3: return x.v ? std::optional(*x.v != c.k) : std::nullopt;
      default: return !x.w.has_value();
    }
  }

  bool passes(const std::vector<Conjunct>& where, const Binding& b) const {
    // Comparing with true keeps a row only when the conjunct is known to hold: false and nullopt
    // both drop it. For x.v <> 1 a node without v is dropped, not kept. An empty list passes every
    // row.
    return std::all_of(where.begin(), where.end(), [&](const Conjunct& c) { return evaluate(c, b) == true; });
  }

  const RandomGraph& g_;
};

// Only count(*) and kind 7 look at the number of rows; the others use the non-null values alone.
// For three rows with v = 2, null, 1, kind 2 gives 3, kind 1 on the same values would give 2, and
// kind 7 gives 3 + 3 = 6.
Cell aggregate_value(const Aggregate& a, const std::vector<const Binding*>& group, const BruteForce& bf) {
  if (a.kind == 0) return {1, static_cast<int64_t>(group.size())};
  std::vector<int64_t> values;
  for (const Binding* b : group) {
    // Kinds 1, 3 and 6 read w, and the rest read v, in step with Aggregate::text().
    Cell c = bf.cell(Item{a.var, (a.kind == 1 || a.kind == 3 || a.kind == 6) ? 1 : 0}, *b);
    if (c.rank == 1) values.push_back(c.value);
  }
  switch (a.kind) {
    case 1:
    case 6: return {1, static_cast<int64_t>(values.size())};
    case 7: {
      int64_t sum = static_cast<int64_t>(group.size());
      for (int64_t v : values) sum += v;
      return {1, sum};
    }
    case 2: {
      // A sum over no values is 0, whereas min and max below give null.
      int64_t sum = 0;
      for (int64_t v : values) sum += v;
      return {1, sum};
    }
    case 3:
      if (values.empty()) return {0, 0};
      return {1, *std::min_element(values.begin(), values.end())};
    case 4:
      if (values.empty()) return {0, 0};
      return {1, *std::max_element(values.begin(), values.end())};
    default: return {1, static_cast<int64_t>(std::set<int64_t>(values.begin(), values.end()).size())};
  }
}

// Applies the steps in the order the statement does: match, then project or group, DISTINCT, sort,
// SKIP, LIMIT. Another order would change which rows survive the cut.
std::vector<Row> expected_rows(const Query& q, const BruteForce& bf) {
  // The groups below hold pointers into this vector, so it must stay alive and unchanged until
  // they are evaluated.
  const std::vector<Binding> bindings = bf.match(q);
  std::vector<Row> rows;
  if (q.shape == 0) {
    for (const auto& b : bindings) {
      Row row;
      for (const auto& item : q.items) row.push_back(bf.cell(item, b));
      rows.push_back(row);
    }
    if (q.distinct) {
      std::vector<Row> unique;
      for (auto& r : rows) {
        if (std::find(unique.begin(), unique.end(), r) == unique.end()) unique.push_back(r);
      }
      rows = std::move(unique);
    }
  } else {
    std::vector<std::pair<Cell, std::vector<const Binding*>>> groups;
    for (const auto& b : bindings) {
      // Without a key every row gets the same null cell and so lands in one group. With a key,
      // rows whose key is null also form a group of their own.
      Cell key = q.key ? bf.cell(*q.key, b) : Cell{0, 0};
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
      if (it == groups.end()) {
        groups.push_back({key, {}});
        // push_back may move the vector's storage, so the iterator has to be taken again.
        it = groups.end() - 1;
      }
      it->second.push_back(&b);
    }
    // An aggregation without a key returns one row even for no input, so count(*) gives 0. With a
    // key, no input means no rows.
    if (groups.empty() && !q.key) groups.push_back({Cell{0, 0}, {}});
    for (const auto& [key, group] : groups) {
      Row row;
      if (q.key) row.push_back(key);
      row.push_back(aggregate_value(q.aggregate, group, bf));
      // Stands for WHERE c > 1 after the WITH: a null aggregate, such as min over no values, is
      // dropped along with values of 1 or less.
      if (q.shape == 2 && !(row.back().rank == 1 && row.back().value > 1)) continue;
      rows.push_back(row);
    }
  }
  if (q.ordered) {
    // The first column that differs decides, in its own direction. Equal rows give false, as the
    // strict ordering needed by std::stable_sort demands.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        return q.descending[i] ? b[i] < a[i] : a[i] < b[i];
      }
      return false;
    });
  }
  const size_t skip = static_cast<size_t>(q.skip.value_or(0));
  // Capped at the number of rows, so SKIP 3 on two rows leaves none and does not run past the end.
  // LIMIT then counts what is left: four rows with SKIP 1 LIMIT 2 give the second and third.
  rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(std::min(skip, rows.size())));
  if (q.limit && rows.size() > static_cast<size_t>(*q.limit)) rows.resize(static_cast<size_t>(*q.limit));
  return rows;
}

// ------------------------------------------------------------ generation

class Generator {
 public:
  // A seed fixes the whole series of graphs and statements, because everything is drawn from this
  // one engine. Adding or moving a draw changes all that follow it, so a seed named in an old
  // failure may then give other statements.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  RandomGraph graph() {
    RandomGraph g;
    const int n = pick(5, 9);
    for (int i = 0; i < n; ++i) {
      // Missing values are common on purpose, about one in ten for v and one in three for w. The
      // range 0 to 3 overlaps the constants 0 to 2 in the conjuncts, so that comparisons go both
      // ways.
      g.nodes.push_back({pick(0, 1), chance(90) ? Int(pick(0, 3)) : std::nullopt,
                         chance(65) ? Int(pick(0, 3)) : std::nullopt});
    }
    const int m = pick(6, 16);
    for (int i = 0; i < m; ++i) {
      int s = pick(0, n - 1);
      // Drawn from one value fewer and moved up from s onwards, which hits each other node equally
      // often. With n = 5 and s = 2, the draws 0, 1, 2, 3 become 0, 1, 3, 4.
      int t = pick(0, n - 2);
      if (t >= s) ++t;  // no self-loops
      g.edges.push_back({s, t, pick(0, 1)});
    }
    return g;
  }

  Query query() {
    Query q;
    std::vector<std::string> fixed;  // variables of non-optional clauses
    // Picks one of six pattern shapes: a lone node, one hop, two hops, a product of two nodes, two
    // clauses that share b, or an optional hop from a.
    switch (pick(0, 5)) {
      case 0: q.clauses = {{false, {{"a", label(), {}}}}}; break;
      case 1: q.clauses = {{false, {{"a", label(), {step("b")}}}}}; break;
      case 2: q.clauses = {{false, {{"a", label(), {step("b"), step("c")}}}}}; break;
      case 3: q.clauses = {{false, {{"a", label(), {}}, {"b", label(), {}}}}}; break;
      case 4: q.clauses = {{false, {{"a", label(), {step("b")}}}}, {false, {{"b", -1, {step("c")}}}}}; break;
      default: q.clauses = {{false, {{"a", label(), {}}}}, {true, {{"a", -1, {step("b")}}}}}; break;
    }
    std::vector<std::string> vars;
    for (const auto& clause : q.clauses) {
      for (const auto& p : clause.paths) {
        add_var(vars, p.start);
        for (const auto& s : p.steps) add_var(vars, s.node);
      }
    }
    // The WHERE follows the first clause and reads its variables only.
    std::vector<std::string> first;
    // A WHERE straight after the first clause cannot read names bound by later ones, so the
    // conjuncts draw from this list and not from vars.
    for (const auto& p : q.clauses.front().paths) {
      add_var(first, p.start);
      for (const auto& s : p.steps) add_var(first, s.node);
    }
    for (int i = pick(0, 2); i > 0; --i) {
      // x and y may be the same variable; form 2 then compares v and w of one node.
      q.where.push_back({pick(0, 4), any(first), any(first), pick(0, 2)});
    }
    q.where_after_with = chance(30);
    q.unwind = chance(25);
    q.shape = pick(0, 2);
    size_t columns = 0;
    if (q.shape == 0) {
      std::set<std::string> seen;
      for (int i = pick(1, 3); i > 0; --i) {
        Item item{any(vars), pick(0, 2)};
        // A repeated item would be refused as a repeated column name, so it is dropped. Up to
        // three are drawn, and at least one always stays.
        if (seen.insert(item.text()).second) q.items.push_back(item);
      }
      q.distinct = chance(30);
      columns = q.items.size();
    } else {
      if (chance(60)) q.key = Item{any(vars), pick(0, 1)};
      q.aggregate = Aggregate{pick(0, 7), any(vars)};
      columns = q.key ? 2 : 1;
    }
    // SKIP and LIMIT are drawn only together with ORDER BY. Without an order the planner could
    // rightly return any of the rows, and the two sides could differ without an error. Since the
    // sort covers every column, the rows kept are fully determined.
    q.ordered = chance(50);
    if (q.ordered) {
      for (size_t i = 0; i < columns; ++i) q.descending.push_back(chance(50));
      if (chance(50)) q.skip = pick(0, 3);
      if (chance(50)) q.limit = pick(1, 5);
    }
    return q;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }
  int label() { return chance(50) ? pick(0, 1) : -1; }
  Step step(const std::string& node) { return {chance(50) ? pick(0, 1) : -1, pick(0, 2), node, label()}; }
  // vars must not be empty, or the range passed to pick would be 0 to -1.
  std::string any(const std::vector<std::string>& vars) {
    return vars[static_cast<size_t>(pick(0, static_cast<int>(vars.size()) - 1))];
  }
  static void add_var(std::vector<std::string>& vars, const std::string& v) {
    if (std::find(vars.begin(), vars.end(), v) == vars.end()) vars.push_back(v);
  }

  std::mt19937 rng_;
};

// For each seed, one graph is loaded into a store and also given to BruteForce, then 30 statements
// are run on the one and evaluated on the other. The trace holds the seed and the statement text,
// which is what is needed to repeat a failure.
TEST(GeneratedStatements, AgreeWithBruteForce) {
  int compared = 0;
  int non_empty = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    Generator gen(seed);
    const RandomGraph g = gen.graph();
    GraphStore store;
    build_store(g, store);
    const BruteForce bf(g);
    for (int i = 0; i < 30; ++i) {
      const Query q = gen.query();
      const std::string text = query_text(q);
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);
      auto planned = planner_test::plan_text(text, store);
      ASSERT_TRUE(planned) << planned.error().to_string();
      std::vector<std::string> got;
      // Pulls batches until the plan returns an empty one; an error in the middle of a run ends
      // the test.
      while (true) {
        auto batch = planned->root->next_batch(store, BATCH_SIZE);
        ASSERT_TRUE(batch) << batch.error().to_string();
        if (!*batch) break;
        for (const Record& row : (*batch)->rows) {
          std::vector<std::string> cells;
          // Cells are read by column name in the order of the plan's columns, since the expected
          // rows are compared by position.
          for (const auto& column : planned->columns) cells.push_back(model_cell(row.get(column)));
          got.push_back(planner_test::joined(cells, ", "));
        }
      }
      std::vector<std::string> expected;
      for (const Row& row : expected_rows(q, bf)) {
        std::vector<std::string> cells;
        for (const Cell& c : row) cells.push_back(c.text());
        expected.push_back(planner_test::joined(cells, ", "));
      }
      // Without ORDER BY any row order is right, so both sides are sorted as text; repeated rows
      // still have to occur equally often. With ORDER BY the lists are left as they are, which
      // makes the order itself part of the check.
      if (!q.ordered) {
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(planner_test::joined(got, " | "), planner_test::joined(expected, " | "));
      ++compared;
      if (!expected.empty()) ++non_empty;
    }
  }
  // 12 seeds with 30 statements each; a lower count would mean that some were left out of the
  // comparison.
  EXPECT_EQ(compared, 360);
  // The generator keeps most statements non-trivial.
  EXPECT_GT(non_empty, 150);
}

}  // namespace
}  // namespace kestravel
