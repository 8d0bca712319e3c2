// Generated statements of several clauses over small random graphs, each
// compared with a brute-force evaluation written here clause by clause:
// MATCH and OPTIONAL MATCH (each with its own WHERE) whose patterns reuse
// nodes bound by earlier clauses or by other patterns of the clause, node
// property maps that read an UNWIND value, WITH (carrying every name or
// only some, with a WHERE that may read the names it drops), UNWIND, and shortestPath between nodes bound
// earlier; then a RETURN, or a write (SET, CREATE of a relationship between
// bound nodes) checked by reading the whole graph afterwards. Each graph is
// built with and without property indexes, and every plan is pulled both
// ways (read pulls and write pulls).
//
// Semantics checked: clauses run in written order on the rows before them;
// a bound node is the same node wherever it is written (a null one matches
// nothing); relationships are distinct within a clause, across its patterns
// too; an OPTIONAL MATCH's WHERE chooses its matches and a row without any
// keeps nulls for the clause's new names; a plain MATCH's WHERE filters the
// rows; a WITH's WHERE sees the names the WITH drops; "=" between two nulls
// is not true; shortestPath gives the length of
// the shortest path of at least one relationship, none when there is none.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "graph/store.h"
#include "index/manager.h"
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

using Graph = RandomGraph;

// A binding: a node (its index), an integer, or null.
struct Val {
  enum Kind : uint8_t { Null, Node, Integer } kind = Null;
  int64_t value = 0;
  friend bool operator==(const Val&, const Val&) = default;
};
using Row = std::map<std::string, Val>;

// ------------------------------------------------------------- statements

struct Step {
  int type;       // -1 any
  int direction;  // 0 ->, 1 <-, 2 both
  std::string node;
  int label;  // -1 any
};

struct Path {
  std::string start;
  int label;
  // (start {v: <name>}): the start node's v equals an UNWIND value.
  std::optional<std::string> lookup;
  std::vector<Step> steps;
};

// x.v = k, x.v < y.w, x.w IS NULL, x.v = y.v, or x.v = u (an UNWIND value).
struct Cond {
  int form;
  std::string x, y;
  int64_t k = 0;
};

struct ClauseSpec {
  enum Kind : uint8_t { Match, Optional, With, Unwind, Shortest } kind = Match;
  std::vector<Path> paths;      // Match, Optional
  std::vector<Cond> where;      // Match, Optional, With
  std::vector<std::string> keep;  // With: the names carried on
  std::string name;             // Unwind: the alias; Shortest: the path
  std::string from, to;         // Shortest
  int type = -1;                // Shortest
  int direction = 2;            // Shortest
};

struct Statement {
  std::vector<ClauseSpec> clauses;
  // The ending: RETURN of these items (a node, "x.v" or "length(p)"), or a
  // write: SET x.w = k, or CREATE (x)-[:T]->(y).
  enum Ending : uint8_t { Return, Set, Create } ending = Return;
  std::vector<std::string> items;
  std::string x, y;
  int64_t k = 0;
};

std::string node_text(const std::string& var, int label, const std::optional<std::string>& lookup = {}) {
  std::string out = "(" + var + (label >= 0 ? std::string(":") + kLabels[label] : "");
  if (lookup) out += " {v: " + *lookup + "}";
  return out + ")";
}

std::string rel_text(int type, int direction, const std::string& range = "") {
  const std::string inner = (type >= 0 ? std::string(":") + kTypes[type] : "") + range;
  const std::string body = inner.empty() ? "" : "[" + inner + "]";
  if (direction == 0) return "-" + body + "->";
  if (direction == 1) return "<-" + body + "-";
  return "-" + body + "-";
}

std::string cond_text(const Cond& c) {
  switch (c.form) {
    case 0: return c.x + ".v = " + std::to_string(c.k);
    case 1: return c.x + ".v < " + c.y + ".w";
    case 2: return c.x + ".w IS NULL";
    case 3: return c.x + ".v = " + c.y + ".v";
    default: return c.x + ".v = " + c.y;
  }
}

std::string where_text(const std::vector<Cond>& where) {
  if (where.empty()) return "";
  std::string out = " WHERE ";
  for (size_t i = 0; i < where.size(); ++i) out += (i > 0 ? " AND " : "") + cond_text(where[i]);
  return out;
}

std::string text_of(const Statement& s) {
  std::string out;
  for (const ClauseSpec& c : s.clauses) {
    if (!out.empty()) out += " ";
    switch (c.kind) {
      case ClauseSpec::Match:
      case ClauseSpec::Optional:
        out += c.kind == ClauseSpec::Optional ? "OPTIONAL MATCH " : "MATCH ";
        for (size_t p = 0; p < c.paths.size(); ++p) {
          if (p > 0) out += ", ";
          out += node_text(c.paths[p].start, c.paths[p].label, c.paths[p].lookup);
          for (const Step& st : c.paths[p].steps) out += rel_text(st.type, st.direction) + node_text(st.node, st.label);
        }
        out += where_text(c.where);
        break;
      case ClauseSpec::With:
        out += "WITH " + planner_test::joined(c.keep, ", ") + where_text(c.where);
        break;
      case ClauseSpec::Unwind: out += "UNWIND [0, 1, 2, 3] AS " + c.name; break;
      case ClauseSpec::Shortest:
        out += "MATCH " + c.name + " = shortestPath((" + c.from + ")" + rel_text(c.type, c.direction, "*") + "(" +
               c.to + "))";
        break;
    }
  }
  switch (s.ending) {
    case Statement::Return: out += " RETURN " + planner_test::joined(s.items, ", "); break;
    case Statement::Set: out += " SET " + s.x + ".w = " + std::to_string(s.k); break;
    case Statement::Create: out += " CREATE (" + s.x + ")-[:S]->(" + s.y + ")"; break;
  }
  return out;
}

// ------------------------------------------------------------ brute force

class BruteForce {
 public:
  explicit BruteForce(Graph& g) : g_(g) {}

  std::vector<Row> rows(const Statement& s) const {
    std::vector<Row> rows{Row{}};
    for (const ClauseSpec& c : s.clauses) {
      std::vector<Row> next;
      for (const Row& row : rows) apply(c, row, next);
      rows = std::move(next);
    }
    return rows;
  }

  // The RETURN's cells, or the write carried out on the graph.
  std::vector<std::string> run(const Statement& s) {
    std::vector<Row> all = rows(s);
    std::vector<std::string> out;
    if (s.ending == Statement::Return) {
      for (const Row& row : all) {
        std::vector<std::string> cells;
        for (const std::string& item : s.items) cells.push_back(cell(item, row));
        out.push_back(planner_test::joined(cells, ", "));
      }
      std::sort(out.begin(), out.end());
    } else if (s.ending == Statement::Set) {
      for (const Row& row : all) {
        const Val& x = row.at(s.x);
        if (x.kind == Val::Node) g_.nodes[static_cast<size_t>(x.value)].w = s.k;
      }
    } else {
      for (const Row& row : all) {
        g_.edges.push_back({static_cast<int>(row.at(s.x).value), static_cast<int>(row.at(s.y).value), 1});
      }
    }
    return out;
  }

 private:
  std::string cell(const std::string& item, const Row& row) const {
    if (item.starts_with("length(")) {
      const Val& p = row.at(item.substr(7, item.size() - 8));
      return p.kind == Val::Null ? "null" : std::to_string(p.value);
    }
    const size_t dot = item.find('.');
    const Val& v = row.at(item.substr(0, dot));
    if (v.kind == Val::Null) return "null";
    if (dot == std::string::npos) {
      return v.kind == Val::Node ? "#" + std::to_string(v.value + 1) : std::to_string(v.value);
    }
    const Int& value = g_.nodes[static_cast<size_t>(v.value)].v;
    return value ? std::to_string(*value) : "null";
  }

  // The conjunct's truth: nullopt for null.
  std::optional<bool> holds(const Cond& c, const Row& row) const {
    auto node = [&](const std::string& var) -> const Graph::NodeRec* {
      const Val& v = row.at(var);
      return v.kind == Val::Node ? &g_.nodes[static_cast<size_t>(v.value)] : nullptr;
    };
    const Graph::NodeRec* x = node(c.x);
    switch (c.form) {
      case 0:
        if (x == nullptr || !x->v) return std::nullopt;
        return *x->v == c.k;
      case 1: {
        const Graph::NodeRec* y = node(c.y);
        if (x == nullptr || y == nullptr || !x->v || !y->w) return std::nullopt;
        return *x->v < *y->w;
      }
      case 2:  // the property of null is null
        return x == nullptr || !x->w.has_value();
      case 3: {
        const Graph::NodeRec* y = node(c.y);
        if (x == nullptr || y == nullptr || !x->v || !y->v) return std::nullopt;
        return *x->v == *y->v;
      }
      default: {
        const Val& u = row.at(c.y);
        if (x == nullptr || !x->v || u.kind != Val::Integer) return std::nullopt;
        return *x->v == u.value;
      }
    }
  }

  bool passes(const std::vector<Cond>& where, const Row& row) const {
    return std::all_of(where.begin(), where.end(), [&](const Cond& c) { return holds(c, row) == true; });
  }

  void apply(const ClauseSpec& c, const Row& row, std::vector<Row>& out) const {
    switch (c.kind) {
      case ClauseSpec::Match:
      case ClauseSpec::Optional: {
        std::vector<Row> found;
        std::vector<bool> used(g_.edges.size(), false);
        match_paths(c, 0, row, used, found);
        std::erase_if(found, [&](const Row& r) { return !passes(c.where, r); });
        if (found.empty() && c.kind == ClauseSpec::Optional) {
          Row nulls = row;
          for (const Path& p : c.paths) {
            nulls.try_emplace(p.start, Val{});
            for (const Step& st : p.steps) nulls.try_emplace(st.node, Val{});
          }
          found.push_back(nulls);
        }
        out.insert(out.end(), found.begin(), found.end());
        break;
      }
      case ClauseSpec::With: {
        if (!passes(c.where, row)) break;
        Row kept;
        for (const std::string& name : c.keep) kept[name] = row.at(name);
        out.push_back(kept);
        break;
      }
      case ClauseSpec::Unwind:
        for (int64_t i = 0; i < 4; ++i) {
          Row r = row;
          r[c.name] = Val{Val::Integer, i};
          out.push_back(r);
        }
        break;
      case ClauseSpec::Shortest: {
        const Val& from = row.at(c.from);
        const Val& to = row.at(c.to);
        if (from.kind != Val::Node || to.kind != Val::Node || from.value == to.value) break;
        if (auto length = shortest(static_cast<int>(from.value), static_cast<int>(to.value), c.type, c.direction)) {
          Row r = row;
          r[c.name] = Val{Val::Integer, *length};
          out.push_back(r);
        }
        break;
      }
    }
  }

  std::optional<int64_t> shortest(int from, int to, int type, int direction) const {
    std::vector<int> depth(g_.nodes.size(), -1);
    std::deque<int> queue{from};
    depth[static_cast<size_t>(from)] = 0;
    while (!queue.empty()) {
      const int at = queue.front();
      queue.pop_front();
      for (const auto& e : g_.edges) {
        if (type >= 0 && e.type != type) continue;
        int other = -1;
        if ((direction == 0 || direction == 2) && e.source == at) other = e.target;
        if ((direction == 1 || direction == 2) && e.target == at) other = e.source;
        if (other < 0 || depth[static_cast<size_t>(other)] >= 0) continue;
        depth[static_cast<size_t>(other)] = depth[static_cast<size_t>(at)] + 1;
        if (other == to) return depth[static_cast<size_t>(other)];
        queue.push_back(other);
      }
    }
    return std::nullopt;
  }

  bool node_fits(const std::string& var, int label, const std::optional<std::string>& lookup, int node,
                 Row& row) const {
    const Graph::NodeRec& n = g_.nodes[static_cast<size_t>(node)];
    if (label >= 0 && n.label != label) return false;
    if (lookup) {
      const Val& u = row.at(*lookup);
      if (!n.v || u.kind != Val::Integer || *n.v != u.value) return false;
    }
    auto it = row.find(var);
    if (it != row.end()) return it->second == Val{Val::Node, node};
    row[var] = Val{Val::Node, node};
    return true;
  }

  void match_paths(const ClauseSpec& c, size_t path, const Row& row, std::vector<bool>& used,
                   std::vector<Row>& out) const {
    if (path == c.paths.size()) {
      out.push_back(row);
      return;
    }
    const Path& p = c.paths[path];
    for (int n = 0; n < static_cast<int>(g_.nodes.size()); ++n) {
      Row next = row;
      if (node_fits(p.start, p.label, p.lookup, n, next)) match_steps(c, path, 0, n, next, used, out);
    }
  }

  void match_steps(const ClauseSpec& c, size_t path, size_t step, int at, const Row& row, std::vector<bool>& used,
                   std::vector<Row>& out) const {
    const Path& p = c.paths[path];
    if (step == p.steps.size()) {
      match_paths(c, path + 1, row, used, out);
      return;
    }
    const Step& s = p.steps[step];
    for_each_step(g_, at, s.type, s.direction, used, [&](size_t e, int other) {
      Row next = row;
      if (!node_fits(s.node, s.label, std::nullopt, other, next)) return;
      used[e] = true;
      match_steps(c, path, step + 1, other, next, used, out);
      used[e] = false;
    });
  }

  Graph& g_;
};

// ------------------------------------------------------------- generation

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Graph graph() {
    Graph g;
    const int n = pick(5, 8);
    for (int i = 0; i < n; ++i) {
      g.nodes.push_back({pick(0, 1), chance(85) ? Int(pick(0, 3)) : std::nullopt,
                         chance(60) ? Int(pick(0, 3)) : std::nullopt});
    }
    const int m = pick(5, 12);
    for (int i = 0; i < m; ++i) {
      const int s = pick(0, n - 1);
      int t = pick(0, n - 2);
      if (t >= s) ++t;
      g.edges.push_back({s, t, pick(0, 1)});
    }
    return g;
  }

  Statement statement() {
    Statement s;
    nodes_.clear();
    safe_.clear();
    unwinds_.clear();
    paths_.clear();
    int counter = 0;
    const int clauses = pick(2, 4);
    for (int i = 0; i < clauses; ++i) {
      const int kind = pick(0, 9);
      ClauseSpec c;
      if (i > 0 && kind == 0 && !nodes_.empty()) {
        c.kind = ClauseSpec::With;
        // Every name, or a part of them (always one node at least).
        std::vector<std::string> names = all_names();
        if (chance(40) && names.size() > 1) {
          std::shuffle(names.begin(), names.end(), rng_);
          names.resize(static_cast<size_t>(pick(1, static_cast<int>(names.size()) - 1)));
        }
        std::sort(names.begin(), names.end());
        // The WHERE may read names the WITH drops.
        if (chance(40)) c.where.push_back(cond());
        c.keep = names;
        const bool first_safe = std::find(safe_.begin(), safe_.end(), first_node_) != safe_.end();
        keep_only(names);
        if (nodes_.empty()) {
          // Keep a node, so that later clauses have one to read.
          c.keep.push_back(first_node_);
          nodes_.push_back(first_node_);
          if (first_safe) safe_.push_back(first_node_);
        }
      } else if (kind == 1 && unwinds_.empty()) {
        c.kind = ClauseSpec::Unwind;
        c.name = "u" + std::to_string(counter++);
        unwinds_.push_back(c.name);
      } else if (kind == 2 && safe_.size() >= 2) {
        c.kind = ClauseSpec::Shortest;
        c.name = "p" + std::to_string(counter++);
        c.from = any(safe_);
        do c.to = any(safe_);
        while (c.to == c.from);
        c.type = chance(50) ? pick(0, 1) : -1;
        c.direction = pick(0, 2);
        paths_.push_back(c.name);
      } else {
        c.kind = (i > 0 && chance(30)) ? ClauseSpec::Optional : ClauseSpec::Match;
        std::vector<std::string> own;
        for (int p = pick(1, 2); p > 0; --p) {
          Path path;
          path.start = node_name(own, counter);
          path.label = label();
          if (!unwinds_.empty() && chance(35) && std::find(nodes_.begin(), nodes_.end(), path.start) == nodes_.end()) {
            path.lookup = unwinds_.front();
          }
          std::string previous = path.start;
          for (int k = pick(0, 2); k > 0; --k) {
            std::string next = node_name(own, counter, previous);
            path.steps.push_back({chance(50) ? pick(0, 1) : -1, pick(0, 2), next, label()});
            previous = next;
          }
          c.paths.push_back(std::move(path));
        }
        for (const std::string& v : own) {
          if (std::find(nodes_.begin(), nodes_.end(), v) == nodes_.end()) {
            nodes_.push_back(v);
            if (c.kind == ClauseSpec::Match) safe_.push_back(v);
          }
        }
        if (first_node_.empty() || std::find(nodes_.begin(), nodes_.end(), first_node_) == nodes_.end()) {
          first_node_ = nodes_.front();
        }
        if (chance(50)) c.where.push_back(cond());
      }
      s.clauses.push_back(std::move(c));
    }
    const int ending = pick(0, 9);
    if (ending == 0 && !nodes_.empty()) {
      s.ending = Statement::Set;
      s.x = any(nodes_);
      s.k = pick(0, 3);
    } else if (ending == 1 && !safe_.empty()) {
      s.ending = Statement::Create;
      s.x = any(safe_);
      s.y = any(safe_);
    } else {
      std::set<std::string> seen;
      for (int k = pick(1, 3); k > 0; --k) {
        std::string item;
        const int what = pick(0, 3);
        if (what == 0 && !paths_.empty()) {
          item = "length(" + any(paths_) + ")";
        } else if (what == 1 && !unwinds_.empty()) {
          item = unwinds_.front();
        } else {
          item = any(nodes_) + (chance(50) ? ".v" : "");
        }
        if (seen.insert(item).second) s.items.push_back(item);
      }
    }
    return s;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }
  int label() { return chance(30) ? pick(0, 1) : -1; }
  std::string any(const std::vector<std::string>& names) {
    return names[static_cast<size_t>(pick(0, static_cast<int>(names.size()) - 1))];
  }

  // A node of a pattern: one bound before (by an earlier clause or pattern)
  // or a new one; never `previous`, the node before it in its path (the
  // graphs have no self-loops).
  std::string node_name(std::vector<std::string>& own, int& counter, const std::string& previous = "") {
    std::vector<std::string> known = nodes_;
    known.insert(known.end(), own.begin(), own.end());
    std::erase(known, previous);
    std::string name = !known.empty() && chance(35) ? any(known) : "n" + std::to_string(counter++);
    if (std::find(own.begin(), own.end(), name) == own.end()) own.push_back(name);
    return name;
  }

  // A conjunct over the nodes bound so far (a clause's own are among them
  // when it is called for the clause's WHERE).
  Cond cond() {
    Cond c;
    c.form = pick(0, 4);
    c.x = any(nodes_);
    c.y = any(nodes_);
    c.k = pick(0, 3);
    if (c.form == 4) {
      if (unwinds_.empty()) {
        c.form = 0;
      } else {
        c.y = unwinds_.front();
      }
    }
    return c;
  }

  std::vector<std::string> all_names() const {
    std::vector<std::string> names = nodes_;
    names.insert(names.end(), unwinds_.begin(), unwinds_.end());
    names.insert(names.end(), paths_.begin(), paths_.end());
    return names;
  }

  void keep_only(const std::vector<std::string>& names) {
    auto keep = [&](std::vector<std::string>& list) {
      std::erase_if(list, [&](const std::string& n) { return std::find(names.begin(), names.end(), n) == names.end(); });
    };
    keep(nodes_);
    keep(safe_);
    keep(unwinds_);
    keep(paths_);
  }

  std::mt19937 rng_;
  std::vector<std::string> nodes_;    // node names in scope
  std::vector<std::string> safe_;     // of them, never null
  std::vector<std::string> unwinds_;  // UNWIND names in scope
  std::vector<std::string> paths_;    // shortest-path names in scope
  std::string first_node_;
};

// The store's nodes and relationships, as the model writes them.
std::string store_text(const GraphStore& store) {
  std::vector<std::string> lines;
  for (const Node* n : store.all_nodes()) {
    std::string line = absl::StrCat("#", n->id.value);
    const auto props = n->property_map();
    for (const char* key : {"v", "w"}) {
      auto value = props.find(key);
      line += std::string(" ") + key + "=" + (value == props.end() ? "null" : value->second.fmt_debug());
    }
    lines.push_back(line);
  }
  std::multiset<std::string> edges;
  for (const Edge* e : store.all_edges()) {
    edges.insert(std::to_string(e->source.value) + "-" + std::string(e->edge_type.name()) + "->" +
                 std::to_string(e->target.value));
  }
  for (const std::string& e : edges) lines.push_back(e);
  return planner_test::joined(lines, "\n");
}

std::string model_text(const Graph& g) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    std::string line = "#" + std::to_string(i + 1);
    for (const auto& [key, value] : {std::pair{"v", g.nodes[i].v}, std::pair{"w", g.nodes[i].w}}) {
      line += std::string(" ") + key + "=" + (value ? "Integer(" + std::to_string(*value) + ")" : "null");
    }
    lines.push_back(line);
  }
  std::multiset<std::string> edges;
  for (const auto& e : g.edges) {
    edges.insert(std::to_string(e.source + 1) + "-" + kTypes[e.type] + "->" + std::to_string(e.target + 1));
  }
  for (const std::string& e : edges) lines.push_back(e);
  return planner_test::joined(lines, "\n");
}

// The plan's rows, pulled for read or for write.
std::vector<std::string> pulled_rows(PlannedQuery& planned, GraphStore& store, bool write_pulls) {
  std::vector<std::string> out;
  while (true) {
    auto batch = write_pulls ? planned.root->next_batch_mut(store, "default", BATCH_SIZE)
                             : planned.root->next_batch(store, BATCH_SIZE);
    EXPECT_TRUE(batch) << batch.error().to_string();
    if (!batch || !*batch) break;
    for (const Record& row : (*batch)->rows) {
      std::vector<std::string> cells;
      for (const auto& column : planned.columns) cells.push_back(model_cell(row.get(column)));
      out.push_back(planner_test::joined(cells, ", "));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ClauseChains, AgreeWithBruteForce) {
  int compared = 0;
  int non_empty = 0;
  int writes = 0;
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    Generator gen(seed * 7919);
    const Graph graph = gen.graph();
    for (int i = 0; i < 25; ++i) {
      const Statement s = gen.statement();
      const std::string text = text_of(s);
      for (bool indexed : {false, true}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (indexed ? " indexed: " : ": ") + text);
        Graph model = graph;
        GraphStore store;
        build_store(graph, store, indexed);
        BruteForce bf(model);
        const std::vector<std::string> expected = bf.run(s);
        // Reads are pulled both ways; a write once, with write pulls.
        for (bool write_pulls : {false, true}) {
          if (s.ending != Statement::Return && !write_pulls) continue;
          auto planned = planner_test::plan_text(text, store);
          ASSERT_TRUE(planned) << planned.error().to_string();
          const std::vector<std::string> got = pulled_rows(*planned, store, write_pulls);
          if (s.ending == Statement::Return) {
            EXPECT_EQ(planner_test::joined(got, " | "), planner_test::joined(expected, " | "))
                << planner_test::explain(*planned);
          } else {
            EXPECT_EQ(store_text(store), model_text(model)) << planner_test::explain(*planned);
          }
        }
        ++compared;
        if (s.ending != Statement::Return) {
          ++writes;
        } else if (!expected.empty()) {
          ++non_empty;
        }
      }
    }
  }
  EXPECT_EQ(compared, 800);
  // The generator keeps most reads non-trivial, and writes among them.
  EXPECT_GT(non_empty, (compared - writes) / 3) << non_empty << " of " << compared - writes;
  EXPECT_GT(writes, 80);
}

}  // namespace
}  // namespace kestravel
