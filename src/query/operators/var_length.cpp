/*
 * Searches the graph for paths from a bound node, breadth-first, for variable-length patterns and
 * for shortest paths. Partial paths are steps in a StepPool, each linked to its parent, so paths
 * with a common beginning share it and a count of holds tells when a step can be reused.
 * VarLengthExpandOperator works lazily: load() sets up one input row's search, advance() hands out
 * its rows one at a time, and drop_search() must clear it before the next load().
 * ShortestPathOperator instead searches for all input rows on the first pull and then hands out
 * the stored results.
 */
#include "query/operators/var_length.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "graph/dense_id_set.h"
#include "graph/edge.h"
#include "graph/firm_hash_map.h"
#include "graph/node.h"
#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/pattern_binding.h"
#include "query/operators/relationship_walk.h"
#include "query/parser/expression_text.h"

namespace kestravel {

// Both operators report this text, with their own max_frontier_, when a queue has reached its
// limit.
std::string var_length_frontier_message(size_t limit) {
  return "Path search exceeded " + std::to_string(limit) +
         " pending paths; bound the pattern's length or make it more selective";
}

namespace var_length_detail {

// Hands out a freed slot if there is one, so the pool grows only with the number of steps held at
// the same time. The slot's old contents are left for the caller to overwrite.
uint64_t StepPool::take() {
  if (!free_.empty()) {
    uint64_t at = free_.back();
    free_.pop_back();
    return at;
  }
  steps_.emplace_back();
  return steps_.size() - 1;
}

// The first step of a path has no parent and depth 0, and its EdgeId is only a filler. The single
// hold belongs to the caller, who must release it.
uint64_t StepPool::start(NodeId node) {
  uint64_t at = take();
  steps_[at] = Step{node, EdgeId{}, kNone, 0, 1, true, EdgeType()};
  return at;
}

uint64_t StepPool::extend(uint64_t parent, EdgeId edge, NodeId node, bool forward, EdgeType type) {
  // The slot is taken before the reference to the parent is formed, because take() may grow
  // steps_. The parent must already be held, or its slot could be the one handed out here.
  uint64_t at = take();
  Step& from = steps_[parent];
  assert(from.refs > 0);
  // The new step holds its parent, so a caller may release the parent right after extending it and
  // the chain stays whole.
  ++from.refs;
  steps_[at] = Step{node, edge, parent, from.depth + 1, 1, forward, std::move(type)};
  return at;
}

// Gives up one hold. When it was the last, the slot is freed and the hold it had on its parent is
// given up in turn, in a loop rather than by recursion, so a long path needs no deep stack. For a
// chain a, b, c where b is also held by another child, releasing c frees c and lowers b's count,
// and a is not touched.
void StepPool::release(uint64_t at) {
  while (at != kNone) {
    Step& step = steps_[at];
    assert(step.refs > 0);
    if (--step.refs > 0) return;
    uint64_t parent = step.parent;
    step.type = EdgeType();
    step.parent = kNone;
    // The parent's index was saved above, because the slot's own link is cleared before the slot
    // goes on the free list.
    free_.push_back(at);
    at = parent;
  }
}

// Lists the steps from the last one back to the start, so out is never empty for a valid step and
// its final entry is the start.
void StepPool::chain_of(uint64_t at, std::vector<uint64_t>& out) const {
  out.clear();
  for (; at != kNone; at = steps_[at].parent) {
    assert(steps_[at].refs > 0);
    out.push_back(at);
  }
}

void StepPool::path_of(uint64_t at, std::vector<NodeId>& nodes, std::vector<EdgeId>& edges) const {
  nodes.clear();
  edges.clear();
  for (; at != kNone; at = steps_[at].parent) {
    nodes.push_back(steps_[at].node);
    // The start was reached over no relationship, so a path of n nodes gives n - 1 edges.
    if (steps_[at].parent != kNone) edges.push_back(steps_[at].edge);
  }
  std::reverse(nodes.begin(), nodes.end());
  std::reverse(edges.begin(), edges.end());
}

// Drops every step whatever its holds, so indices kept elsewhere must be dropped along with it.
void StepPool::clear() {
  steps_.clear();
  free_.clear();
}

}  // namespace var_length_detail

using var_length_detail::StepPool;

namespace {

// The end that searches from t walks relationships backwards. A pattern without direction reads
// the same from both ends.
RelationshipDirection reversed(RelationshipDirection direction) {
  switch (direction) {
    case RelationshipDirection::Outgoing: return RelationshipDirection::Incoming;
    case RelationshipDirection::Incoming: return RelationshipDirection::Outgoing;
    default: return direction;
  }
}

// One end of the two-ended search: the distance of every node it reached
// and the nodes of each distance, in the order reached.
struct SearchEnd {
  RelationshipDirection direction;
  FirmHashMap<uint64_t, uint32_t> distance;
  // levels[k] holds the nodes at distance k, so the radius searched so far is levels.size() - 1.
  std::vector<std::vector<NodeId>> levels;
};

// The nodes that lie on some shortest path from s to t (s != t), each with
// its distance from s; empty when t cannot be reached. Breadth-first from
// both ends, always widening the end with the smaller frontier, until the
// ends meet (levels are completed, so the first meeting gives the exact
// distance d). A node reached from s at distance k lies on a shortest path
// when it has a step to such a node at k + 1 (the meeting nodes at the
// border are), and one reached from t likewise toward s; so the marking
// walks each end's levels back from the border. The cost is that of the
// nodes within reach of the two smaller balls, not of the whole ball of
// radius d around s.
EvalResult<FirmHashMap<uint64_t, uint32_t>> nodes_on_shortest_paths(
    const GraphStore& store, NodeId s, NodeId t, RelationshipDirection direction, std::vector<EdgeType>& types) {
  // Calls f(neighbour) for every allowed step from v in `dir`.
  auto steps = [&](NodeId v, RelationshipDirection dir, auto&& f) -> EvalResult<void> {
    // The step is counted per node widened, which lets a long search be stopped between nodes.
    if (auto in_time = count_query_step(); !in_time) return in_time;
    auto walked = for_each_adjacent(store, v, dir, false, [&](EdgeId id) -> EvalResult<bool> {
      const Edge* edge = store.get_edge(id);
      if (edge == nullptr || !type_allowed(types, edge->edge_type)) return false;
      f(edge->source == v ? edge->target : edge->source);
      // Returning false keeps the walk going; f sees each neighbour, including ones met before.
      return false;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return {};
  };
  FirmHashMap<uint64_t, uint32_t> on_path;
  SearchEnd from_s{direction, {{s.value, 0}}, {{s}}};
  SearchEnd from_t{reversed(direction), {{t.value, 0}}, {{t}}};
  bool met = false;
  while (!met) {
    // A frontier without nodes means that end has seen all it can reach without touching the
    // other, so no path exists and the map is still empty.
    if (from_s.levels.back().empty() || from_t.levels.back().empty()) return on_path;
    SearchEnd& end = from_s.levels.back().size() <= from_t.levels.back().size() ? from_s : from_t;
    const SearchEnd& other = &end == &from_s ? from_t : from_s;
    // The distance of the level about to be built: with only the start in levels the size is 1,
    // and so is the distance of its neighbours.
    const uint32_t next = static_cast<uint32_t>(end.levels.size());
    std::vector<NodeId> level;
    for (NodeId v : end.levels.back()) {
      auto widened = steps(v, end.direction, [&](NodeId x) {
        if (!end.distance.try_emplace(x.value, next).second) return;
        level.push_back(x);
        // Only a flag is set, and the level is still completed, because other nodes of the same
        // level may also be meeting points and all of them are needed for the border.
        met = met || other.distance.contains(x.value);
      });
      if (!widened) return std::unexpected(std::move(widened.error()));
    }
    end.levels.push_back(std::move(level));
  }
  // Each end counts its own level 0, hence the 2. For the chain s, a, t the ties go to s, which
  // widens to {a} and then {t}: 3 levels on one side and 1 on the other give d = 2.
  const uint32_t d = static_cast<uint32_t>(from_s.levels.size() + from_t.levels.size() - 2);
  // The border: the nodes both ends reached.
  for (const SearchEnd* end : {&from_s, &from_t}) {
    const SearchEnd& other = end == &from_s ? from_t : from_s;
    for (NodeId x : end->levels.back()) {
      auto there = other.distance.find(x.value);
      // The depth stored is always the distance from s: d minus the distance from t for the s end,
      // and the other end's distance, taken as it is, for the t end. A node found from both sides
      // gets the same number twice, and emplace keeps the first.
      if (there != other.distance.end()) on_path.emplace(x.value, end == &from_s ? d - there->second : there->second);
    }
  }
  // Back from the border on each end.
  for (SearchEnd* end : {&from_s, &from_t}) {
    const bool toward_t = end == &from_s;
    // Starts one level inside the border, which is already marked, and goes down to level 0. Each
    // level relies on the marks of the one before it, so the order cannot be turned round.
    for (size_t k = end->levels.size() - 1; k-- > 0;) {
      const uint32_t depth = toward_t ? static_cast<uint32_t>(k) : d - static_cast<uint32_t>(k);
      // The s end steps toward t, where depths grow, and the t end steps backwards toward s, where
      // they shrink. With d = 5, a node at distance 1 from t has depth 4 and needs a marked
      // neighbour at depth 3.
      const uint32_t neighbour_depth = toward_t ? depth + 1 : depth - 1;
      for (NodeId v : end->levels[k]) {
        bool on = false;
        auto walked = steps(v, end->direction, [&](NodeId x) {
          auto it = on_path.find(x.value);
          // Being marked is not enough: a neighbour on a shortest path at another depth would make
          // the route through v longer than d.
          on = on || (it != on_path.end() && it->second == neighbour_depth);
        });
        if (!walked) return std::unexpected(std::move(walked.error()));
        if (on) on_path.emplace(v.value, depth);
      }
    }
  }
  return on_path;
}

}  // namespace

// ---------------------------------------------------------------------------
// VarLengthExpandOperator

VarLengthExpandOperator::VarLengthExpandOperator(Spec spec, std::shared_ptr<const SlotLayout> layout)
    : source_(std::move(spec.source_variable), layout),
      target_(std::move(spec.target_variable), layout),
      direction_(spec.direction),
      min_hops_(spec.min_hops),
      max_hops_(spec.max_hops),
      reverse_list_(spec.reverse_list),
      input_(std::move(spec.input)),
      max_frontier_(spec.max_frontier),
      layout_(std::move(layout)) {
  // The layout argument has been moved into layout_ by now, so the optional slots below take the
  // member.
  for (std::string& type : spec.types) types_.emplace_back(std::move(type));
  for (std::string& label : spec.target_labels) target_labels_.emplace_back(std::move(label));
  if (spec.edge_variable) edge_.emplace(std::move(*spec.edge_variable), layout_);
  if (spec.path_variable) path_.emplace(std::move(*spec.path_variable), layout_);
  if (spec.follow_variable) follow_.emplace(std::move(*spec.follow_variable), layout_);
}

// Brings the operator back to the state between two input rows, which load() asserts. Holds need
// not be released one by one, since the pool is emptied as a whole, and that is also why the queue
// and last_parent_ must go with it.
void VarLengthExpandOperator::drop_search() {
  current_row_.reset();
  bound_target_.reset();
  queue_.clear();
  last_parent_.reset();
  last_hops_.clear();
  pool_.clear();
  reached_.clear();
  reach_next_ = 0;
  met_.clear(met_.kSmallCapacity);  // searches follow one another: a small table is kept
  start_met_again_ = false;
}

// Tells whether the rows depend only on which nodes are reached, so that each node can be visited
// once. Relationship lists, paths and followed lists need the paths themselves. With a minimum of
// 2, a node first met at depth 1 could still be an end over a longer path, which a single visit
// would miss.
bool VarLengthExpandOperator::can_keep_distinct_ends() const {
  if (edge_ || path_ || follow_ || min_hops_ > 1) return false;
  // With a minimum of 1 and no direction, the search could step from a to b and back over the same
  // relationship and report a as an end, though no path may repeat a relationship. With a minimum
  // of 0 the start is an end anyway, so this does not matter.
  return min_hops_ == 0 || direction_ != RelationshipDirection::Both;
}

// Must be chosen before the first pull, as load() fills either the queue or reached_ according to
// this flag. reset() leaves it as it is.
void VarLengthExpandOperator::keep_distinct_ends() {
  assert(can_keep_distinct_ends());
  distinct_ends_ = true;
}

// Pulls input rows until one can start a search, and returns true with that search set up, or
// false once the input is at its end. Rows that cannot have a path are passed over here. A failure
// leaves current_row_ unset, so no half-prepared search stays behind.
EvalResult<bool> VarLengthExpandOperator::load(const GraphStore& store) {
  while (!input_done_) {
    // writable_ is set only during next_mut(), which makes the input see the same kind of pull as
    // this operator.
    RowResult row = writable_ != nullptr ? deeper_next_mut(*input_, *writable_, graph_) : deeper_next(*input_, store);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->has_value()) {
      input_done_ = true;
      break;
    }
    const Value* source = source_.read(**row);
    if (source == nullptr) return std::unexpected(ExecutionError::variable_not_found(source_.name()));
    auto node = read_pattern_binding(*source, source_.name(), PatternPosition::Node);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!*node) continue;  // an OPTIONAL MATCH that found nothing: no paths
    std::optional<NodeId> bound;
    if (const Value* target = target_.read(**row)) {
      auto end = read_pattern_binding(*target, target_.name(), PatternPosition::Node);
      if (!end) return std::unexpected(std::move(end.error()));
      if (!*end) continue;  // a null target closes no path
      // source and target point into the row, so the node ids are copied out before the row is
      // moved into current_row_.
      bound = target->node_id();
    }
    // No length satisfies such bounds, for example *3..2, so the row gives nothing.
    if (min_hops_ > max_hops_) continue;
    NodeId start = source->node_id();
    if (follow_) {
      auto path = follow(store, **row, start);
      if (!path) return std::unexpected(std::move(path.error()));
      if (!*path) continue;
      assert(queue_.empty() && !last_parent_);
      queue_.push_back({**path, false});
      current_row_ = std::move(**row);
      bound_target_ = bound;
      return true;
    }
    current_row_ = std::move(**row);
    bound_target_ = bound;
    // The start is the first entry of reached_, which advance_ends() relies on, and is put in met_
    // so that a cycle back to it is recognised.
    if (distinct_ends_) {
      assert(reached_.empty() && met_.empty());
      reached_.push_back({start, 0, true});
      met_.insert(start.value);
      return true;
    }
    assert(queue_.empty() && !last_parent_ && pool_.live() == 0);
    // The pool's hold on the start passes to the queue entry.
    queue_.push_back({pool_.start(start), false});
    return true;
  }
  return false;
}

// Walks the given relationships one after another from start and returns the last step, held for
// the caller, or nothing when they form no path allowed by the pattern. On every way out without a
// path, the steps built so far are released.
EvalResult<std::optional<uint64_t>> VarLengthExpandOperator::follow(const GraphStore& store, const Record& row,
                                                                     NodeId start) {
  const Value* list = follow_->read(row);
  if (list == nullptr) return std::unexpected(ExecutionError::variable_not_found(follow_->name()));
  auto fits = read_pattern_binding(*list, follow_->name(), PatternPosition::Relationships);
  if (!fits) return std::unexpected(std::move(fits.error()));
  if (!*fits) return std::optional<uint64_t>();  // null: no path
  const size_t length = list_size(*list);
  if (length < min_hops_ || length > max_hops_) return std::optional<uint64_t>();
  uint64_t at = pool_.start(start);
  used_.clear();
  for (size_t k = 0; k < length; ++k) {
    if (auto in_time = count_query_step(); !in_time) {
      pool_.release(at);
      return std::unexpected(std::move(in_time.error()));
    }
    // A reversed list is read from its end: with 3 entries, k = 0 reads index 2. emit() turns the
    // list round in the same case, so both agree on the order.
    const EdgeId id = list->as_list()[reverse_list_ ? length - 1 - k : k].edge_id();
    const Edge* edge = store.get_edge(id);
    const NodeId node = pool_[at].node;
    std::optional<bool> forward;
    if (edge != nullptr && type_allowed(types_, edge->edge_type)) {
      // The relationship must touch the node reached so far, on the side that the direction
      // allows. A loop has the node on both sides and counts as forward unless only incoming ones
      // are allowed.
      if (direction_ != RelationshipDirection::Incoming && edge->source == node) {
        forward = true;
      } else if (direction_ != RelationshipDirection::Outgoing && edge->target == node) {
        forward = false;
      }
    }
    if (!forward) {
      pool_.release(at);
      return std::optional<uint64_t>();
    }
    used_.push_back(id);
    const uint64_t next =
        pool_.extend(at, id, *forward ? edge->target : edge->source, *forward, edge_ ? edge->edge_type : EdgeType());
    // The new step now holds the old one, so this function's own hold can go; from here on only
    // the newest step needs releasing.
    pool_.release(at);
    at = next;
  }
  // A path takes no relationship twice.
  std::sort(used_.begin(), used_.end(), [](EdgeId a, EdgeId b) { return a.value < b.value; });
  if (std::adjacent_find(used_.begin(), used_.end()) != used_.end()) {
    pool_.release(at);
    return std::optional<uint64_t>();
  }
  return std::optional<uint64_t>(at);
}

// The id comparison comes first as it needs no lookup. Without labels the node's record is not
// read at all.
bool VarLengthExpandOperator::accepts(const GraphStore& store, NodeId node) const {
  if (bound_target_ && node != *bound_target_) return false;
  if (target_labels_.empty()) return true;
  const Node* record = store.get_node(node);
  return record != nullptr && has_all_labels(*record, target_labels_);
}

// Builds the output row for the path ending at this step. The step must be held throughout and
// stays held, so releasing it is up to the caller.
Record VarLengthExpandOperator::emit(uint64_t at) {
  pool_.chain_of(at, chain_);
  Record row = *current_row_;
  // A target bound by the input row is already in the copy, and accepts() has checked that it is
  // this node.
  if (!bound_target_) target_.bind(row, Value::node_ref(pool_[at].node));
  if (edge_) {
    std::vector<Value> relationships;
    relationships.reserve(chain_.size() - 1);
    // chain_ runs from the last step to the start, so counting down from the entry next to the
    // start gives path order. With 3 entries, k is 1 and then 0, giving the two relationships;
    // with only the start, the list stays empty.
    for (size_t k = chain_.size() - 1; k-- > 0;) {
      const StepPool::Step& step = pool_[chain_[k]];
      NodeId from = pool_[step.parent].node;
      // The reference carries the relationship's stored source and target, so the ends are swapped
      // for one walked backwards.
      relationships.push_back(step.forward ? Value::edge_ref(step.edge, from, step.node, step.type)
                                           : Value::edge_ref(step.edge, step.node, from, step.type));
    }
    if (reverse_list_) std::reverse(relationships.begin(), relationships.end());
    edge_->bind(row, Value::list(std::move(relationships)));
  }
  if (path_) {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
    pool_.path_of(at, nodes, edges);
    path_->bind(row, Value::path(std::move(nodes), std::move(edges)));
  }
  return row;
}

// Finds the relationships that can lengthen this path. For an inner hop they become queued steps;
// for the last hop they are only noted in last_hops_, without pool steps, so that advance() can
// build one path at a time. On failure nothing is undone here, because next() drops the whole
// search.
EvalResult<void> VarLengthExpandOperator::expand(const GraphStore& store, uint64_t at, bool last_hop) {
  const NodeId node = pool_[at].node;
  pool_.chain_of(at, chain_);
  used_.clear();
  for (uint64_t step : chain_) {
    // The start has no relationship and its filler id must not be taken for a used one.
    if (pool_[step].parent != StepPool::kNone) used_.push_back(pool_[step].edge);
  }
  // Sorted for the binary search below, which keeps a path from taking the same relationship
  // twice. Nodes may repeat.
  std::sort(used_.begin(), used_.end(), [](EdgeId a, EdgeId b) { return a.value < b.value; });
  auto taken = for_each_adjacent(store, node, direction_, true, [&](EdgeId id) -> EvalResult<bool> {
    const Edge* edge = store.get_edge(id);
    if (edge == nullptr || !type_allowed(types_, edge->edge_type)) return false;
    if (std::binary_search(used_.begin(), used_.end(), id,
                           [](EdgeId a, EdgeId b) { return a.value < b.value; })) {
      return false;
    }
    const bool forward = edge->source == node;
    const NodeId other = forward ? edge->target : edge->source;
    // The type is needed only for the relationship list, so it is not copied when no such list is
    // asked for.
    EdgeType type = edge_ ? edge->edge_type : EdgeType();
    if (last_hop) {
      last_hops_.push_back({id, other, forward, std::move(type)});
      return false;
    }
    // The limit covers queued paths only; last hops do not count against it.
    if (queue_.size() >= max_frontier_) return runtime_error(var_length_frontier_message(max_frontier_));
    queue_.push_back({pool_.extend(at, id, other, forward, std::move(type)), false});
    return false;
  });
  if (!taken) return std::unexpected(std::move(taken.error()));
  return {};
}

// The search for distinct ends: reached_ is both the queue and the record of the nodes met, and
// reach_next_ is where the next pull goes on. No paths are kept, so the work grows with the nodes
// and relationships reached, not with the number of paths.
EvalResult<std::optional<Record>> VarLengthExpandOperator::advance_ends(const GraphStore& store) {
  const NodeId start = reached_.front().node;
  // With no type or one, the relationships' records are not read (the
  // type's id set is looked up once per pull: its address may change
  // between pulls).
  struct {
    bool read_records = true;
    const DenseIdSet<EdgeId>* ids = nullptr;  // the one type's ids (nullptr: any type)
    bool none = false;                        // no relationship has the one type
  } test;
  // With several types there is no single id set to ask, so each relationship's record has to be
  // read.
  test.read_records = types_.size() > 1;
  if (types_.size() == 1) {
    test.ids = store.type_edge_ids(types_.front().name());
    test.none = test.ids == nullptr;
  }
  while (reach_next_ < reached_.size()) {
    // A copy, because the widening below appends to reached_ while the entry is still in use.
    const Reached at = reached_[reach_next_++];
    if (auto in_time = count_query_steps(row_steps(*current_row_)); !in_time) {
      return std::unexpected(std::move(in_time.error()));
    }
    // Widened before it is handed out, so that returning a row leaves the search ready for the
    // next pull.
    if (at.widen && at.depth < max_hops_) {
      auto widened = for_each_adjacent_entry(store, at.node, direction_, true, [&](AdjEntry entry) -> EvalResult<bool> {
        if (!test.read_records) {
          // The entry names the other end; the type, when asked, comes from
          // the type's id set (an adjacency entry always has its record).
          assert(store.get_edge(entry.edge) != nullptr && "an adjacency entry without its relationship");
          if (test.none || (test.ids != nullptr && !test.ids->contains(entry.edge))) return false;
        } else if (const Edge* edge = store.get_edge(entry.edge); edge == nullptr || !type_allowed(types_, edge->edge_type)) {
          return false;
        }
        const NodeId other = entry.neighbour;
        // Nodes are taken in order of depth, so the first meeting is at the smallest depth and
        // later ones add nothing.
        if (met_.insert(other.value).second) {
          // For a minimum of 1 and the cycle a, b, a, the start is passed over at depth 0, b is an
          // end at depth 1 and a is an end at depth 2. Its widen flag is false, as its neighbours
          // were collected the first time.
          reached_.push_back({other, at.depth + 1, true});
        } else if (other == start && min_hops_ > 0 && !start_met_again_) {
          // The start again, over a cycle: a last node now, with nothing
          // new beyond it.
          start_met_again_ = true;
          reached_.push_back({other, at.depth + 1, false});
        }
        return false;
      });
      if (!widened) return std::unexpected(std::move(widened.error()));
    }
    if (at.depth >= min_hops_ && accepts(store, at.node)) {
      Record row = *current_row_;
      if (!bound_target_) target_.bind(row, Value::node_ref(at.node));
      return std::optional<Record>(std::move(row));
    }
  }
  return std::optional<Record>();
}

// Returns the next row of the current search, or nothing when it is used up. All progress is kept
// in members, so each call goes on where the last one stopped. Rows come in order of path length.
EvalResult<std::optional<Record>> VarLengthExpandOperator::advance(const GraphStore& store) {
  if (distinct_ends_) return advance_ends(store);
  if (follow_) {
    // The one path of the followed list, queued by load().
    while (!queue_.empty()) {
      const uint64_t at = queue_.front().at;
      queue_.pop_front();
      std::optional<Record> row;
      // The row is built before the release, which may free the steps that emit() reads.
      if (accepts(store, pool_[at].node)) row = emit(at);
      pool_.release(at);
      if (row) return row;
    }
    return std::optional<Record>();
  }
  while (true) {
    // The paths of the last hop, one row each, made as they are handed out.
    while (last_parent_ && next_last_hop_ < last_hops_.size()) {
      const LastHop& hop = last_hops_[next_last_hop_++];
      if (auto in_time = count_query_steps(row_steps(*current_row_)); !in_time) {
        return std::unexpected(std::move(in_time.error()));
      }
      if (!accepts(store, hop.node)) continue;
      // The step lives just long enough to build the row. last_parent_ keeps its own hold, so the
      // shared beginning of the path remains for the next hop.
      const uint64_t at = pool_.extend(*last_parent_, hop.edge, hop.node, hop.forward, hop.type);
      Record row = emit(at);
      pool_.release(at);
      return std::optional<Record>(std::move(row));
    }
    // All last hops of this path are done, so its hold, kept since it was queued, ends here.
    if (last_parent_) {
      pool_.release(*last_parent_);
      last_parent_.reset();
      last_hops_.clear();
    }
    if (queue_.empty()) return std::optional<Record>();
    const Pending pending = queue_.front();
    queue_.pop_front();
    if (auto in_time = count_query_steps(row_steps(*current_row_)); !in_time) {
      return std::unexpected(std::move(in_time.error()));
    }
    if (pending.last_hop) {
      // Every shorter path has been handed out: this path's last hops now.
      if (auto expanded = expand(store, pending.at, true); !expanded) return std::unexpected(std::move(expanded.error()));
      last_parent_ = pending.at;
      next_last_hop_ = 0;
      continue;
    }
    const uint64_t depth = pool_[pending.at].depth;
    std::optional<Record> row;
    // The row is made now but returned only after the path has been widened or queued again;
    // otherwise its extensions would be lost with the next pull.
    if (depth >= min_hops_ && accepts(store, pool_[pending.at].node)) row = emit(pending.at);
    // Trace for *1..2: the start at depth 0 is widened, each path at depth 1 is handed out and
    // queued again, and after the last of them their second hops follow.
    if (depth + 1 < max_hops_) {
      if (auto expanded = expand(store, pending.at, false); !expanded) {
        return std::unexpected(std::move(expanded.error()));
      }
      // The extensions hold this step themselves; if there were none, it is freed here.
      pool_.release(pending.at);
    } else if (depth + 1 == max_hops_) {
      // Its extensions end the search: queued as this one path (it keeps its
      // hold) and made one by one when their turn comes.
      queue_.push_back({pending.at, true});
    } else {
      pool_.release(pending.at);
    }
    if (row) return row;
  }
}

RowResult VarLengthExpandOperator::next(const GraphStore& store) {
  while (true) {
    // current_row_ doubles as the sign that a search is under way. It is set by load() and cleared
    // by drop_search().
    if (!current_row_) {
      auto loaded = load(store);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      if (!*loaded) return end_of_rows();
    }
    auto row = advance(store);
    if (!row) {
      // The failed search is dropped, so a further pull would begin with the next input row.
      drop_search();
      return std::unexpected(std::move(row.error()));
    }
    if (*row) return row;
    drop_search();
  }
}

// The store is lent to load() for this one call through writable_. It is cleared on success and on
// failure alike, so a later next() pulls the input read-only.
RowResult VarLengthExpandOperator::next_mut(GraphStore& store, std::string_view graph) {
  writable_ = &store;
  graph_ = graph;
  RowResult row = next(store);
  writable_ = nullptr;
  return row;
}

void VarLengthExpandOperator::reset() {
  deeper_reset(*input_);
  drop_search();
  // Without this, load() would report the end at once and never pull the input that was just
  // reset.
  input_done_ = false;
}

PlanDescription VarLengthExpandOperator::describe() const {
  std::string details = variable_as_written(source_.name());
  details += "\u2192";
  details += variable_as_written(target_.name());
  details += " *";
  details += std::to_string(min_hops_);
  details += "..";
  // An unbounded search leaves the upper end open, as in *1.., while a bounded one shows *1..3.
  if (max_hops_ != VAR_LENGTH_UNBOUNDED) details += std::to_string(max_hops_);
  if (follow_) {
    details += " along ";
    details += variable_as_written(follow_->name());
  }
  return plan_description(distinct_ends_ ? "VarLengthEnds" : "VarLengthExpand", std::move(details), deeper_describe(*input_));
}

// ---------------------------------------------------------------------------
// ShortestPathOperator

ShortestPathOperator::ShortestPathOperator(Spec spec, std::shared_ptr<const SlotLayout> layout)
    : source_(std::move(spec.source_variable), layout),
      target_(std::move(spec.target_variable), layout),
      direction_(spec.direction),
      all_paths_(spec.all_paths),
      input_(std::move(spec.input)),
      max_frontier_(spec.max_frontier),
      layout_(std::move(layout)) {
  for (std::string& type : spec.types) types_.emplace_back(std::move(type));
  if (spec.path_variable) path_.emplace(std::move(*spec.path_variable), layout_);
  if (spec.edge_variable) edge_.emplace(std::move(*spec.edge_variable), layout_);
}

// Appends the rows for one input row to out: at most one for a single shortest path, one per path
// when all are wanted, and none when an end is null or out of reach. The two-ended search first
// finds the nodes worth visiting, then a plain search from s builds the paths through them.
EvalResult<void> ShortestPathOperator::search(const GraphStore& store, const Record& row,
                                              std::vector<Record>& out) {
  const Value* source = row.empty() ? nullptr : source_.read(row);
  const Value* target = target_.read(row);
  // A null end (an OPTIONAL MATCH that found nothing) has no path.
  if (source == nullptr) return runtime_error("shortestPath source not a node");
  if (target == nullptr) return runtime_error("shortestPath target not a node");
  auto source_node = read_pattern_binding(*source, source_.name(), PatternPosition::Node);
  if (!source_node) return std::unexpected(std::move(source_node.error()));
  auto target_node = read_pattern_binding(*target, target_.name(), PatternPosition::Node);
  if (!target_node) return std::unexpected(std::move(target_node.error()));
  if (!*source_node || !*target_node) return {};
  const NodeId s = source->node_id();
  const NodeId t = target->node_id();
  auto add_row = [&](std::vector<NodeId> nodes, std::vector<EdgeId> edges) {
    Record copy = row;
    if (edge_) {
      std::vector<Value> relationships;
      relationships.reserve(edges.size());
      for (EdgeId id : edges) {
        // An id without a record is left out of the list.
        if (const Edge* edge = store.get_edge(id)) {
          relationships.push_back(Value::edge_ref(edge->id, edge->source, edge->target, edge->edge_type));
        }
      }
      edge_->bind(copy, Value::list(std::move(relationships)));
    }
    // Comes last, because it moves away the edges that the relationship list above is built from.
    if (path_) path_->bind(copy, Value::path(std::move(nodes), std::move(edges)));
    out.push_back(std::move(copy));
  };
  // The path of length zero is the only shortest one, so both modes give a single row with an
  // empty relationship list.
  if (s == t) {
    add_row({s}, {});
    return {};
  }

  // Only nodes on a shortest path are queued: the paths, and their order,
  // are those of the plain search from s, which finds every node of a
  // shortest path first from a node of one.
  auto on_path = nodes_on_shortest_paths(store, s, t, direction_, types_);
  if (!on_path) return std::unexpected(std::move(on_path.error()));
  if (on_path->empty()) return {};
  StepPool pool;
  std::deque<uint64_t> queue;
  // The depth at which each node was first reached.
  FirmHashMap<uint64_t, uint64_t> reached;
  reached.emplace(s.value, 0);
  queue.push_back(pool.start(s));
  std::vector<uint64_t> found;  // the last steps of the paths found, held
  uint64_t found_length = 0;
  bool stop = false;
  while (!queue.empty() && !stop) {
    uint64_t at = queue.front();
    queue.pop_front();
    if (auto in_time = count_query_step(); !in_time) return std::unexpected(std::move(in_time.error()));
    const uint64_t d = pool[at].depth;
    // A step at depth d can only give paths of length d + 1. With found_length 3, steps at depth 2
    // are still worked on, as they may complete further paths of length 3.
    if (!found.empty() && d >= found_length) break;
    const NodeId v = pool[at].node;
    auto visited = for_each_adjacent(store, v, direction_, false, [&](EdgeId id) -> EvalResult<bool> {
      const Edge* edge = store.get_edge(id);
      if (edge == nullptr || !type_allowed(types_, edge->edge_type)) return false;
      bool forward = edge->source == v;
      NodeId x = forward ? edge->target : edge->source;
      // Tested before the checks for visited nodes, and t is never queued, so every relationship
      // that reaches it completes a path of its own. Returning true ends the walk after the first
      // path when only one is wanted.
      if (x == t) {
        found.push_back(pool.extend(at, id, x, forward, EdgeType()));
        found_length = d + 1;
        return !all_paths_;
      }
      // A node on a shortest path but at another depth would make this path too long. As the depth
      // grows by one with each hop, no node or relationship can repeat, and no list of used ones
      // is needed.
      if (auto on = on_path->find(x.value); on == on_path->end() || on->second != d + 1) return false;
      auto [first, inserted] = reached.try_emplace(x.value, d + 1);
      // With s to a, s to b, both to c and c to t, the mode for all paths queues c twice and finds
      // two paths. The single mode queues it once and finds one.
      if (!inserted && !(all_paths_ && first->second == d + 1)) return false;
      // Only the mode for all paths can queue a node more than once, so only there can the queue
      // outgrow the set of nodes on a shortest path.
      if (queue.size() >= max_frontier_ && all_paths_) {
        return runtime_error(var_length_frontier_message(max_frontier_));
      }
      queue.push_back(pool.extend(at, id, x, forward, EdgeType()));
      return false;
    });
    if (!visited) return std::unexpected(std::move(visited.error()));
    stop = *visited;
    // Steps queued from here and paths in found have their own holds, so a chain stays readable
    // until the rows are built below.
    pool.release(at);
  }
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  for (uint64_t at : found) {
    pool.path_of(at, nodes, edges);
    add_row(nodes, edges);
  }
  return {};
}

// Pulls the whole input and searches for every row before the first result is handed out, so
// writes made by the input are complete by then. The results and computed_ are set only after all
// rows have succeeded.
EvalResult<void> ShortestPathOperator::compute(const GraphStore& store) {
  std::vector<Record> out;
  while (true) {
    RowResult row = writable_ != nullptr ? deeper_next_mut(*input_, *writable_, graph_) : deeper_next(*input_, store);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->has_value()) break;
    if (auto searched = search(store, **row, out); !searched) return std::unexpected(std::move(searched.error()));
  }
  results_ = std::move(out);
  position_ = 0;
  computed_ = true;
  return {};
}

RowResult ShortestPathOperator::next(const GraphStore& store) {
  if (!computed_) {
    if (auto done = compute(store); !done) return std::unexpected(std::move(done.error()));
  }
  if (position_ >= results_.size()) return end_of_rows();
  // Each result is moved out, so it can be handed out once; position_ is shared with next_batch(),
  // and the two kinds of pull can follow one another.
  return std::optional<Record>(std::move(results_[position_++]));
}

BatchResult ShortestPathOperator::next_batch(const GraphStore& store, size_t n) {
  if (n == 0) return end_of_batches();
  if (!computed_) {
    if (auto done = compute(store); !done) return std::unexpected(std::move(done.error()));
  }
  if (position_ >= results_.size()) return end_of_batches();
  RecordBatch batch;
  // With 250 results, position 200 and n = 100, the batch has the 50 rows that remain.
  size_t take = std::min(n, results_.size() - position_);
  batch.rows.reserve(take);
  for (size_t i = 0; i < take; ++i) batch.rows.push_back(std::move(results_[position_++]));
  return std::optional<RecordBatch>(std::move(batch));
}

RowResult ShortestPathOperator::next_mut(GraphStore& store, std::string_view graph) {
  writable_ = &store;
  graph_ = graph;
  RowResult row = next(store);
  writable_ = nullptr;
  return row;
}

// The writable store matters only on the pull that runs compute(); later ones read from results_
// alone.
BatchResult ShortestPathOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  writable_ = &store;
  graph_ = graph;
  BatchResult batch = next_batch(store, n);
  writable_ = nullptr;
  return batch;
}

// Writes the pattern as a query would, for example (a)-[:KNOWS|LIKES*]->(b) for two types and an
// outgoing direction. Without types the middle part reads [:**].
PlanDescription ShortestPathOperator::describe() const {
  std::string types;
  for (const EdgeType& type : types_) {
    if (!types.empty()) types += "|";
    types += name_as_written(type.name());
  }
  if (types.empty()) types = "*";
  const std::string left = direction_ == RelationshipDirection::Incoming ? "<-" : "-";
  const std::string right = direction_ == RelationshipDirection::Outgoing ? "->" : "-";
  const std::string source = variable_as_written(source_.name());
  const std::string target = variable_as_written(target_.name());
  return plan_description(all_paths_ ? "AllShortestPaths" : "ShortestPath",
                          "(" + source + ")" + left + "[:" + types + "*]" + right + "(" + target + ")",
                          deeper_describe(*input_));
}

// Clearing computed_ makes the next pull read the input again and repeat the searches.
void ShortestPathOperator::reset() {
  deeper_reset(*input_);
  computed_ = false;
  results_.clear();
  position_ = 0;
}

}  // namespace kestravel
