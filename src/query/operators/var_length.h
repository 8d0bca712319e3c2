// The multi-hop expansions: VarLengthExpandOperator follows paths of a range
// of lengths from a bound node, ShortestPathOperator finds the shortest
// path (or every shortest path) between two bound nodes. Both only read the
// store, pull their child with next (also on the write path) and leave
// `columns` of their batches empty. They read the adjacency as
// ExpandOperator does (expand.h): only visible relationships, each list in
// its order (by neighbour id).
//
// Lifetimes. Neither operator keeps an adjacency range or a record pointer
// between pulls: a node's list is read whole, into the search's own queue of
// ids, when the search reaches the node. What they keep between pulls is
// ids (nodes, relationships) and copies of type handles. On the read path
// the store does not change while they run. On the write path an operator
// above may write between two pulls; a search then sees the lists as they
// are when it reaches each node, so a path queued before a deletion may
// still be emitted over the deleted relationship. Within a write statement
// freed ids are held back (store.h), so a kept id never names a new record.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/firm_hash_map.h"
#include "graph/ids.h"
#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

// max_hops of a range without an upper bound.
inline constexpr uint64_t VAR_LENGTH_UNBOUNDED = std::numeric_limits<uint64_t>::max();

// The number of paths that can still be extended a search may hold queued
// at once before it refuses with var_length_frontier_message. At the limit
// the queue and its paths' last steps take about 60 MB (their shared
// beginnings come on top), so an unbounded pattern on a dense graph fails
// instead of exhausting memory.
inline constexpr size_t VAR_LENGTH_MAX_FRONTIER = 1'000'000;

// The RuntimeError text of a search past its frontier limit ({} is the
// limit): "Path search exceeded {} pending paths; bound the pattern's
// length or make it more selective".
std::string var_length_frontier_message(size_t limit);

namespace var_length_detail {

// The paths of a breadth-first search as a tree of steps: each step is one
// relationship taken from its parent's last node, and a path is the chain
// of steps from its last step up to the start. Queued paths share their
// common beginnings. A step lives while a queued path or a child step uses
// it; releasing is iterative, so a path of any length is freed without
// recursion. Indexes stay valid until the step is released; freed steps
// are reused, and the pool keeps its memory for the next search.
class StepPool {
 public:
  static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

  struct Step {
    NodeId node;             // the path's last node
    EdgeId edge;             // the relationship taken into it (none for a start)
    uint64_t parent = kNone; // the step before, kNone for a start
    uint64_t depth = 0;      // relationships on the path
    uint32_t refs = 0;       // queued paths and child steps using this step
    bool forward = true;     // the relationship leaves the parent's node
    EdgeType type;           // the relationship's type, when kept
  };

  // A start step (depth 0), held once.
  uint64_t start(NodeId node);
  // A step from `parent` over `edge` to `node`, held once; holds the parent.
  uint64_t extend(uint64_t parent, EdgeId edge, NodeId node, bool forward, EdgeType type);
  // Drops one hold of the step, freeing it and then any ancestors nobody
  // holds any more.
  void release(uint64_t at);
  const Step& operator[](uint64_t at) const { return steps_[at]; }
  // The path's nodes (start first) and relationships, in path order.
  void path_of(uint64_t at, std::vector<NodeId>& nodes, std::vector<EdgeId>& edges) const;
  // The steps of the path from its last step back to the start, last first.
  void chain_of(uint64_t at, std::vector<uint64_t>& out) const;
  // Forgets every step.
  void clear();
  size_t live() const { return steps_.size() - free_.size(); }

 private:
  uint64_t take();

  std::vector<Step> steps_;
  std::vector<uint64_t> free_;
};

}  // namespace var_length_detail

// For each input row, one row per path from the node bound to
// `source_variable` of `min_hops` to `max_hops` relationships
// (VAR_LENGTH_UNBOUNDED: no upper bound) that uses no relationship twice
// (nodes may repeat). Each hop follows `direction` (Both: the outgoing list,
// then the incoming entries that are not self-loops, so a self-loop counts
// once) and relationships of one of `types` (all when empty). The last node
// must carry every one of `target_labels` (tested on the last node only).
//
// Order: breadth-first: shorter paths first, equal lengths in the order
// they were queued, which follows the list order at every hop; with
// min_hops 0 the start node comes first, as a one-node path.
//
// A row is a copy of the input row binding `target_variable` to the last
// node, `edge_variable` to the list of the path's relationships in path
// order, each an EdgeRef in its stored direction with its type (an empty
// list for the one-node path), and `path_variable` to the path. When the
// input row already binds `target_variable` to a node, only paths ending at
// that node are kept and the binding is left as it is (a bound null keeps
// none).
//
// Laziness: the search runs as rows are pulled; a pull takes queued paths
// until it has a row, so rows come out while the search goes on, and the
// child is pulled only when the current row's search is done. Each path
// taken counts a query step (count_query_step: the cancel flag and the
// deadline are looked at every DEADLINE_CHECK_INTERVAL steps of the
// statement, whichever of its loops takes them). Only paths that can still be extended are
// queued: the paths of a bounded range's last hop are made one at a time
// as they are handed out, from their parent path, which waits in the queue
// as one entry until every shorter path is out. A search that would queue
// more than `max_frontier` paths fails with var_length_frontier_message;
// without an upper bound a search otherwise runs until no path can be
// extended (relationships are never reused) or the deadline. Queued paths
// share their beginnings (var_length_detail::StepPool); taking a path costs
// time in proportion to its length (its relationships are gathered to test
// the next hops), and so does binding its list or path.
//
// Following a given list: with `follow_variable` the input row binds a list
// of relationships, and the one path tried is the one that takes exactly
// those relationships from the source, in the list's order (from its end
// with `reverse_list`), each leaving the node reached so far in
// `direction` and of one of `types`, none twice, its length within the
// range; it gives one row when its last node is accepted as above, none
// otherwise (and none for a null list). A list element that is not a
// relationship, or a value that is no list, is the TypeError "{} is not a
// list of relationships" (the variable).
//
// A row whose source is null gives none. Errors: an unbound source is
// VariableNotFound with its name; a source bound to anything else but a node
// the TypeError "{} is not a node", and so is a target bound to anything but
// a node or null; "Query
// timed out"; the frontier error. reset() resets the input and drops the
// search in progress.
// EXPLAIN: "VarLengthExpand" with "{}→{} *{}..{}" (source, target, min_hops,
// max_hops in decimal; an unbounded range has nothing after ".."), then
// " along {}" (the followed variable) when it follows a list.
class VarLengthExpandOperator final : public PhysicalOperator {
 public:
  struct Spec {
    std::string source_variable;
    std::string target_variable;
    RelationshipDirection direction = RelationshipDirection::Outgoing;
    std::vector<std::string> types;
    std::vector<std::string> target_labels;
    uint64_t min_hops = 1;
    uint64_t max_hops = VAR_LENGTH_UNBOUNDED;
    std::optional<std::string> edge_variable;
    std::optional<std::string> path_variable;
    // The list bound to `edge_variable`, or followed, is in the reverse of
    // the search's order: the pattern was written from the target to the
    // source.
    bool reverse_list = false;
    // The variable whose list of relationships the path follows, when the
    // rows bind the pattern's relationship variable already.
    std::optional<std::string> follow_variable;
    OperatorPtr input;
    size_t max_frontier = VAR_LENGTH_MAX_FRONTIER;
  };

  explicit VarLengthExpandOperator(Spec spec, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

  // Rows whose only use is their last node, where a repeated (input row,
  // last node) pair changes nothing (a DISTINCT or a DISTINCT aggregate
  // above), can come from a search of nodes instead of paths: true when
  // that gives the same set of last nodes, first met in the same order.
  // A node reachable by a path of at most k relationships that uses none
  // twice is one reachable by a shortest walk of at most k, which uses
  // none twice, and breadth-first order meets nodes in the order the path
  // search first ends at them. This holds when nothing binds the
  // relationships or the path and the range starts at 0 or 1, except for
  // the start node at 1 in both directions (a walk there and back over one
  // relationship is no such path); from 2 on a node met earlier can be
  // needed again at a greater length.
  bool can_keep_distinct_ends() const;
  // From now on each input row gives one row per distinct last node, in the
  // order the path search first ends at each: a breadth-first search that
  // takes each node once (with the range starting at 1, the start node is
  // met again through the first relationship that leads back to it). It
  // holds the nodes met (memory in proportion to them, not to the paths)
  // and counts a step of the query deadline per node taken.
  // can_keep_distinct_ends() must hold. EXPLAIN then names the operator
  // "VarLengthEnds" (same details).
  void keep_distinct_ends();

 private:
  // Starts the search of the input's next row: false at the input's end.
  EvalResult<bool> load(const GraphStore& store);
  // Takes queued paths until one gives a row (or the queue is empty).
  EvalResult<std::optional<Record>> advance(const GraphStore& store);
  // The path that takes the relationships of the row's followed list from
  // `start` (its last step, held), or none when they make no such path.
  EvalResult<std::optional<uint64_t>> follow(const GraphStore& store, const Record& row, NodeId start);
  bool accepts(const GraphStore& store, NodeId node) const;
  Record emit(uint64_t at);
  // Queues the path's extensions by one relationship, or, for the search's
  // last hop, lists them in last_hops_.
  EvalResult<void> expand(const GraphStore& store, uint64_t at, bool last_hop);
  void drop_search();

  VariableSlot source_;
  VariableSlot target_;
  RelationshipDirection direction_;
  std::vector<EdgeType> types_;
  std::vector<Label> target_labels_;
  uint64_t min_hops_;
  uint64_t max_hops_;
  std::optional<VariableSlot> edge_;
  std::optional<VariableSlot> path_;
  bool reverse_list_;
  std::optional<VariableSlot> follow_;
  OperatorPtr input_;
  size_t max_frontier_;
  std::shared_ptr<const SlotLayout> layout_;
  // Set while a write pull is in progress: the input is pulled for write.
  GraphStore* writable_ = nullptr;
  std::string_view graph_;

  // The row being expanded, and the node its target is bound to.
  std::optional<Record> current_row_;
  std::optional<NodeId> bound_target_;
  // The input has ended: the end is final until reset().
  bool input_done_ = false;
  var_length_detail::StepPool pool_;
  // A queued path (its last step, held): to hand out and extend, or, marked
  // last_hop, whose extensions by the search's last hop are still to come.
  struct Pending {
    uint64_t at;
    bool last_hop;
  };
  std::deque<Pending> queue_;
  // The path whose last-hop extensions are being handed out (held), and
  // those extensions.
  struct LastHop {
    EdgeId edge;
    NodeId node;
    bool forward;
    EdgeType type;
  };
  std::optional<uint64_t> last_parent_;
  std::vector<LastHop> last_hops_;
  size_t next_last_hop_ = 0;
  // Scratch of expand(): the relationships of the path being expanded.
  std::vector<EdgeId> used_;
  std::vector<uint64_t> chain_;

  // The search of nodes (keep_distinct_ends()): the nodes met, in the order
  // met, each with its distance and whether it is still to be widened (the
  // start met again is not); reach_next_ is the next one to take.
  struct Reached {
    NodeId node;
    uint64_t depth;
    bool widen;
  };
  EvalResult<std::optional<Record>> advance_ends(const GraphStore& store);
  bool distinct_ends_ = false;
  std::vector<Reached> reached_;
  size_t reach_next_ = 0;
  FirmHashSet<uint64_t> met_;
  bool start_met_again_ = false;
};

// For each input row, the shortest path (`all_paths` false) or every
// shortest path (`all_paths` true) from the node bound to `source_variable`
// to the node bound to `target_variable`, by breadth-first search over
// `direction` (Both: the outgoing list followed by the whole incoming list)
// and relationships of `types` (all when empty), with no bound on the
// length. Source and target the same node: the one-node path. One row per
// path found, in the order found (the first in breadth-first list order for
// shortestPath), a copy of the input row binding `path_variable` to the
// path and `edge_variable` to the list of its relationships; a row with no
// path gives none, and so does a row with a null end.
//
// Each search first finds, widening from both ends at once, the nodes that
// lie on some shortest path, and then runs the breadth-first search from the
// source over those nodes alone: the same paths in the same order, for the
// work of the two smaller balls around the ends instead of the ball of the
// whole distance around the source.
//
// The operator works over its whole input on the first pull and then hands
// out the rows it kept; each node widened or path taken counts a query
// step (count_query_step), and an allShortestPaths search that
// would queue more than `max_frontier` paths fails with
// var_length_frontier_message.
// A row whose source or target is null gives none. Errors: RuntimeError
// "shortestPath source not a node" (source unbound, or the row empty) and
// "shortestPath target not a node" (target unbound); an end holding
// anything else but a node or null the TypeError of read_pattern_binding
// (pattern_binding.h), "{} is not a node";
// "Query timed out"; the frontier error; a child's error, after which the
// work is not kept. reset() resets the input and drops the rows. Both
// operators pass the kind of pull they receive down to their input.
// EXPLAIN: "ShortestPath" (or "AllShortestPaths") with
// "({})-[:{}*]->({})" (source, the types joined by "|" or "*", target; the
// arrow as the direction), the input as its child.
class ShortestPathOperator final : public PhysicalOperator {
 public:
  struct Spec {
    std::string source_variable;
    std::string target_variable;
    RelationshipDirection direction = RelationshipDirection::Outgoing;
    std::vector<std::string> types;
    bool all_paths = false;
    std::optional<std::string> path_variable;
    // Bound to the list of the path's relationships, in path order.
    std::optional<std::string> edge_variable;
    OperatorPtr input;
    size_t max_frontier = VAR_LENGTH_MAX_FRONTIER;
  };

  explicit ShortestPathOperator(Spec spec, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  EvalResult<void> compute(const GraphStore& store);
  EvalResult<void> search(const GraphStore& store, const Record& row, std::vector<Record>& out);

  VariableSlot source_;
  VariableSlot target_;
  RelationshipDirection direction_;
  std::vector<EdgeType> types_;
  bool all_paths_;
  std::optional<VariableSlot> path_;
  std::optional<VariableSlot> edge_;
  OperatorPtr input_;
  size_t max_frontier_;
  std::shared_ptr<const SlotLayout> layout_;
  GraphStore* writable_ = nullptr;
  std::string_view graph_;

  bool computed_ = false;
  std::vector<Record> results_;
  size_t position_ = 0;
};

}  // namespace kestravel
