/*
 * Turns each input row into one output row per node that its value finds. Reading goes through
 * pull_row, which asks matches for the nodes of a row (gathered by find or find_all) and lets
 * rows_ hand out the copies one by one. Writing goes through write_rows, which builds the complete
 * output for written_: by the same pull_row when the input itself writes, by the batched
 * lookup_all when it does not. Both ways share index_, fetched once and remembered through
 * index_checked_ until rearm.
 */
#include "query/operators/property_lookup.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>

#include "graph/firm_hash_map.h"
#include "graph/store.h"
#include "index/manager.h"
#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"
#include "query/operators/scans.h"
#include "query/parser/expression_text.h"

namespace kestravel {

NodeByPropertyOperator::NodeByPropertyOperator(OperatorPtr input, std::string variable,
                                               std::optional<std::string> label, std::string property,
                                               Expression value, std::shared_ptr<const SlotLayout> layout)
    : NodeByPropertyOperator(std::move(input), std::move(variable), std::move(label),
                             Seek{Seek::By::Property, std::move(property), false}, std::move(value),
                             std::move(layout)) {}

// Members are initialised in the order the class declares them, so variable_ receives `layout`
// before layout_ moves it away. Declaring layout_ ahead of variable_ would hand variable_ an empty
// pointer.
NodeByPropertyOperator::NodeByPropertyOperator(OperatorPtr input, std::string variable,
                                               std::optional<std::string> label, Seek seek, Expression value,
                                               std::shared_ptr<const SlotLayout> layout)
    : input_(std::move(input)),
      variable_(std::move(variable), layout),
      by_(seek.by),
      in_list_(seek.in_list),
      property_(std::move(seek.property)),
      value_(std::move(value)),
      layout_(std::move(layout)) {
  if (label) label_.emplace(std::move(*label));
}

// Appends to `found` without clearing it or looking for duplicates, so that matches can call it
// once per list element. Null and entity values are filtered out by matches beforehand.
void NodeByPropertyOperator::find(const GraphStore& store, const PropertyValue& key, const Value* bound,
                                  std::vector<Value>& found) {
  const Label* label = label_ ? &*label_ : nullptr;
  if (by_ == Seek::By::Id) {
    std::optional<int64_t> id;
    if (key.is_integer()) {
      id = key.as_integer();
    } else if (key.is_float()) {
      const double f = key.as_float();
      // The range test must come before the cast, because converting a double that does not fit
      // int64_t is undefined; 9.2e18 lies a little below 2^63, and NaN fails `f >= 0`. 7.0
      // survives the round trip and gives id 7; 7.5 becomes 7, which differs from 7.5, so no id is
      // set.
      if (f >= 0 && f < 9.2e18 && f == static_cast<double>(static_cast<int64_t>(f))) id = static_cast<int64_t>(f);
    }
    // Negative ids have to stop here: the cast to uint64_t below would turn -1 into the largest
    // unsigned value.
    if (!id || *id < 0) return;
    const NodeId node_id(static_cast<uint64_t>(*id));
    if (bound != nullptr && (!bound->is_node() || bound->node_id() != node_id)) return;
    const Node* node = store.get_node(node_id);
    if (node == nullptr || (label != nullptr && !node->has_label(*label))) return;
    found.push_back(Value::node_ref(node_id));
    return;
  }
  const Column* column = store.node_columns().column(property_);
  // Each candidate of a property seek passes this test, those from the index too, so label and
  // property are checked whatever the source.
  auto keep = [&](NodeId id) {
    if (node_property_meets(store, column, id, label, property_, BinaryOperator::Eq, key)) {
      found.push_back(Value::node_ref(id));
    }
  };
  // A bound variable leaves one candidate, so neither the index nor a scan is needed.
  if (bound != nullptr) {
    if (bound->is_node()) keep(bound->node_id());
    return;
  }
  // The flag is set even when no index turns up; otherwise a label without one would ask the index
  // manager again for each row.
  if (!index_checked_) {
    index_checked_ = true;
    if (label_) index_ = store.property_indexes()->get_index(label_->name, property_);
  }
  if (index_ != nullptr) {
    for (NodeId id : index_equality_candidates(*index_, key)) keep(id);
  } else if (label_) {
    for (const Node* node : store.nodes_by_label(label_->name)) keep(node->id);
  } else {
    for (const Node* node : store.all_nodes()) keep(node->id);
  }
}

void NodeByPropertyOperator::find_all(const GraphStore& store, const Value* bound, std::vector<Value>& found) {
  if (bound != nullptr) {
    if (bound->is_node() && store.get_node(bound->node_id()) != nullptr) found.push_back(*bound);
    return;
  }
  if (label_) {
    for (const Node* node : store.nodes_by_label(label_->name)) found.push_back(Value::node_ref(node->id));
  } else {
    for (const Node* node : store.all_nodes()) found.push_back(Value::node_ref(node->id));
  }
}

// An empty result means the row yields nothing, while an error ends the pull. Null gives the empty
// result for both the equality and the IN form.
EvalResult<std::vector<Value>> NodeByPropertyOperator::matches(const GraphStore& store, const Record& row) {
  auto evaluated = evaluate_expression(value_, row, store);
  if (!evaluated) return std::unexpected(std::move(evaluated.error()));
  std::vector<Value> found;
  const Value* bound = variable_.read(row);
  if (evaluated->is_null()) return found;
  if (!in_list_) {
    if (evaluated->is_entity()) return found;
    find(store, std::move(*evaluated).to_property(), bound, found);
    return found;
  }
  std::optional<std::vector<Value>> elements = list_elements(std::move(*evaluated));
  // Not a list: candidates are proposed all the same, so that the IN filter above gets rows to
  // judge and can report the value itself.
  if (!elements) {
    find_all(store, bound, found);
    return found;
  }
  for (Value& element : *elements) {
    if (element.is_null() || element.is_entity()) continue;
    find(store, std::move(element).to_property(), bound, found);
  }
  // Each node once, in the order first found.
  FirmHashSet<uint64_t> seen;
  // Two elements can find the same node, for instance 1 and 1.0, or a value listed twice. Nodes
  // found as 5, 3, 5 come out as 5, 3. The node_id() call relies on find having added nothing but
  // node references.
  std::erase_if(found, [&](const Value& v) { return !seen.insert(v.node_id().value).second; });
  return found;
}

template <typename Pull>
RowResult NodeByPropertyOperator::pull_row(const GraphStore& store, Pull&& pull) {
  // A loop and not a single test, because an input row without nodes leaves rows_ with nothing to
  // give. If three input rows find 0, 0 and 2 nodes, the first call pulls all three and the second
  // call pulls none.
  while (rows_.done()) {
    RowResult input = pull();
    // Passes on both an error and the end of the input as they came.
    if (!input || !input->has_value()) return input;
    auto found = matches(store, **input);
    if (!found) return std::unexpected(std::move(found.error()));
    rows_.fill(std::move(**input), variable_, std::move(*found));
  }
  return std::optional<Record>(rows_.take());
}

RowResult NodeByPropertyOperator::next(const GraphStore& store) {
  return pull_row(store, [&] { return deeper_next(*input_, store); });
}

RowResult NodeByPropertyOperator::next_mut(GraphStore& store, std::string_view graph) {
  // Every lookup is done before the first row goes on to a writer.
  return written_.next_row([&] { return write_rows(store, graph); });
}

AllRowsResult NodeByPropertyOperator::pull_all_mut(GraphStore& store, std::string_view graph) {
  return written_.take_all([&] { return write_rows(store, graph); });
}

EvalResult<std::vector<Record>> NodeByPropertyOperator::write_rows(GraphStore& store, std::string_view graph) {
  // Batching is open only to an input that does not write. A writing input may change the graph
  // between two of its rows, so each row has to be looked up right after its own pull, before the
  // next one; lookup_all would probe for the early rows after the later writes.
  if (!deeper_is_mutating(*input_)) return lookup_all(store, graph);
  std::vector<Record> all;
  while (true) {
    RowResult row = pull_row(store, [&] { return deeper_next_mut(*input_, store, graph); });
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->has_value()) return all;
    all.push_back(std::move(**row));
  }
}

EvalResult<std::vector<Record>> NodeByPropertyOperator::lookup_all(GraphStore& store, std::string_view graph) {
  // Each row's nodes as pull_row finds them, with the errors in the same
  // order (each row's evaluation right after its pull); only the plain
  // equality probes of the index wait until the input is read, and then run
  // together under one read of the index, in key order, so that
  // neighbouring probes share the index blocks they read and a key that
  // several rows probe is probed once. The input writes nothing, so reading
  // all of it first changes nothing it yields.
  if (!index_checked_) {
    // Done here and not left to find, because the `plain` test below reads index_ before any call
    // of find.
    index_checked_ = true;
    if (label_) index_ = store.property_indexes()->get_index(label_->name, property_);
  }
  constexpr uint32_t kNone = UINT32_MAX;
  // One entry per input row, at the same position as in `inputs`. At most one of the two members
  // is set; the nodes themselves are known only after the probes have run.
  struct Pending {
    uint32_t probe = kNone;  // index into probes, or
    uint32_t direct = kNone;  // index into direct (kNone both: no nodes)
  };
  std::vector<Record> inputs;
  std::vector<Pending> pending;
  std::vector<std::vector<Value>> direct;
  std::vector<PropertyValue> probes;
  // An input that builds all its rows first hands them over as they are;
  // any other is pulled row by row, each row evaluated right after its pull.
  AllRowsResult taken = deeper_pull_all_mut(*input_, store, graph);
  if (!taken) return std::unexpected(std::move(taken.error()));
  const bool whole = taken->has_value();
  if (whole) {
    inputs = std::move(**taken);
    pending.reserve(inputs.size());
    probes.reserve(inputs.size());
  }
  // Has two ends: the row count when the input came whole, or an empty pull when it comes row by
  // row.
  for (size_t next = 0;; ++next) {
    if (whole && next == inputs.size()) break;
    if (!whole) {
      RowResult row = deeper_next_mut(*input_, store, graph);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!row->has_value()) break;
      if (inputs.size() == inputs.capacity()) {
        // Room for the rows the input holds ready as well, growing at least
        // geometrically.
        inputs.reserve(std::max(2 * inputs.size(), inputs.size() + 1 + input_->rows_buffered()));
      }
      inputs.push_back(std::move(**row));
    }
    // Taken afresh on each turn, since the push_back above may move the rows to new storage.
    const Record& input = inputs[next];
    Pending& p = pending.emplace_back();
    // An id seek, a list, a missing index or a bound variable sends the row through matches at
    // once; what remains is a single key for the index.
    const bool plain = by_ == Seek::By::Property && !in_list_ && index_ != nullptr &&
                       variable_.read(input) == nullptr;
    if (!plain) {
      auto matched = matches(store, input);
      if (!matched) return std::unexpected(std::move(matched.error()));
      p.direct = static_cast<uint32_t>(direct.size());
      direct.push_back(std::move(*matched));
      continue;
    }
    auto evaluated = evaluate_expression(value_, input, store);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    // The Pending entry stays with kNone in both members, which later makes the row yield nothing.
    if (evaluated->is_null() || evaluated->is_entity()) continue;
    p.probe = static_cast<uint32_t>(probes.size());
    probes.push_back(std::move(*evaluated).to_property());
  }
  // The probes in key order (Integer keys compared as integers), equal keys
  // side by side.
  std::vector<uint32_t> order(probes.size());
  // Positions are sorted and the keys stay put, so the probe numbers stored in `pending` remain
  // right.
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key_less = [&](uint32_t a, uint32_t b) {
    const PropertyValue& x = probes[a];
    const PropertyValue& y = probes[b];
    if (x.is_integer() && y.is_integer()) {
      // Equal keys fall back to their position, which makes the order definite: keys 7, 3, 7 at
      // positions 0, 1, 2 give the order 1, 0, 2.
      return x.as_integer() < y.as_integer() || (x.as_integer() == y.as_integer() && a < b);
    }
    const auto c = PropertyValue::cmp(x, y);
    return c < 0 || (c == 0 && a < b);
  };
  std::sort(order.begin(), order.end(), key_less);
  // The nodes of probe i: ids[first[i] .. first[i] + count[i]).
  std::vector<NodeId> ids;
  // Both are indexed by probe number, not by place in the sorted order, so that an input row can
  // go straight from its `probe` to its nodes.
  std::vector<uint32_t> first(probes.size()), count(probes.size());
  if (!probes.empty()) {
    ids.reserve(probes.size());
    const Column* column = store.node_columns().column(property_);
    std::vector<NodeId> candidates;
    // Lives to the end of this block, so all probes share one hold of the read lock and it is
    // given up before the output rows are built.
    PropertyIndex::Reader index(*index_);
    const PropertyValue* previous = nullptr;
    // The index blocks of the probes a few places ahead are asked for
    // while the current one is searched, so that the loads overlap.
    constexpr size_t kAhead = 8;
    // Covers the first eight probes; the loop then asks for the one eight places on. With 20
    // probes, 0 to 7 are requested here and 8 to 19 during turns 0 to 11.
    for (size_t k = 0; k < std::min(kAhead, order.size()); ++k) index.prefetch(probes[order[k]]);
    for (size_t k = 0; k < order.size(); ++k) {
      // Repeated keys count as steps too. A refusal abandons the batch and returns no rows.
      if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
      if (k + kAhead < order.size()) index.prefetch(probes[order[k + kAhead]]);
      const uint32_t i = order[k];
      const PropertyValue& key = probes[i];
      // The kinds must agree as well, so an Integer 1 followed by a Float 1.0 is probed anew even
      // if cmp calls them equal. For keys 3, 7, 7 the third probe copies the range of the second
      // and adds no ids; ranges may therefore be shared, and their ids must be read without being
      // used up.
      if (previous != nullptr && PropertyValue::cmp(*previous, key) == 0 && previous->kind() == key.kind()) {
        first[i] = first[order[k - 1]];
        count[i] = count[order[k - 1]];
        continue;
      }
      previous = &key;
      first[i] = static_cast<uint32_t>(ids.size());
      candidates.clear();
      const bool exact = index_equality_candidates(index, key, candidates);
      for (NodeId id : candidates) {
        if (exact) {
          // label_ can be dereferenced because index_ is fetched only when there is a label, and a
          // probe exists only when index_ is set. With asserts compiled in, even exact candidates
          // are checked against the store.
          assert(node_property_meets(store, column, id, &*label_, property_, BinaryOperator::Eq, key));
          ids.push_back(id);
        } else if (node_property_meets(store, column, id, &*label_, property_, BinaryOperator::Eq, key)) {
          ids.push_back(id);
        }
      }
      count[i] = static_cast<uint32_t>(ids.size()) - first[i];
    }
  }
  auto found_count = [&](const Pending& p) -> size_t {
    if (p.probe != kNone) return count[p.probe];
    return p.direct != kNone ? direct[p.direct].size() : 0;
  };
  // The output rows, in input order. When no row finds more than one node
  // (the usual case of a key per node), they are the input rows themselves,
  // kept in place, so no second row list is made.
  const bool in_place =
      std::all_of(pending.begin(), pending.end(), [&](const Pending& p) { return found_count(p) <= 1; });
  std::vector<Record> out;
  if (!in_place) out.reserve(inputs.size());
  std::vector<Record>& all = in_place ? inputs : out;
  size_t kept = 0;
  for (size_t r = 0; r < inputs.size(); ++r) {
    const Pending& p = pending[r];
    if (in_place) {
      // Rows without nodes are skipped and later ones close the gap. If three rows find 1, 0 and 1
      // nodes, row 0 stays, row 2 moves to slot 1 and `kept` ends at 2, so the erase below cuts
      // one row.
      if (found_count(p) == 0) continue;
      Value node = p.probe != kNone ? Value::node_ref(ids[first[p.probe]]) : std::move(direct[p.direct].front());
      // `kept` never runs ahead of `r`, so the slot written has already been dealt with; the test
      // avoids moving a row onto itself.
      if (kept != r) inputs[kept] = std::move(inputs[r]);
      variable_.bind(inputs[kept++], std::move(node));
    } else if (p.probe != kNone) {
      // The pointer holds because `ids` no longer grows at this stage.
      const NodeId* found = ids.data() + first[p.probe];
      RowFanOut::append_rows(std::move(inputs[r]), variable_, count[p.probe],
                             [&](size_t j) { return Value::node_ref(found[j]); }, all);
    } else if (p.direct != kNone) {
      std::vector<Value>& found = direct[p.direct];
      // These values may be moved out, since each list in `direct` belongs to a single input row,
      // unlike the probe ranges.
      RowFanOut::append_rows(std::move(inputs[r]), variable_, found.size(),
                             [&](size_t j) { return std::move(found[j]); }, all);
    }
  }
  if (in_place) inputs.erase(inputs.begin() + static_cast<std::ptrdiff_t>(kept), inputs.end());
  // `all` is a reference, so without the move the whole row list would be copied into the result.
  return std::move(all);
}

// Buffered rows have to go along with the input's position, or rows of the earlier run would come
// out ahead of the restarted ones.
void NodeByPropertyOperator::reset() {
  deeper_reset(*input_);
  rows_.clear();
  written_.clear();
}

bool NodeByPropertyOperator::rearm() {
  rows_ = {};
  written_ = {};
  // Cleared together with the handle: with the flag still set and index_ empty, later lookups
  // would never ask for the index and would scan the label instead.
  index_checked_ = false;
  index_.reset();
  return deeper_rearm(*input_);
}

// The two seek kinds word their details differently. An id seek on b starts "var=b, id=" and puts
// the label last; a property seek with a list on p, label Person and property id, reads
// "p:Person.id IN " followed by the value's text.
PlanDescription NodeByPropertyOperator::describe() const {
  if (by_ == Seek::By::Id) {
    std::string details = "var=";
    details += variable_as_written(variable_.name());
    details += in_list_ ? ", id IN " : ", id=";
    details += plan_expression_text(value_);
    if (label_) {
      details += ", label=";
      details += name_as_written(label_->name);
    }
    return plan_description("NodeById", std::move(details), deeper_describe(*input_));
  }
  std::string details = variable_as_written(variable_.name());
  if (label_) {
    details += ":";
    details += name_as_written(label_->name);
  }
  details += ".";
  details += name_as_written(property_);
  details += in_list_ ? " IN " : " = ";
  details += plan_expression_text(value_);
  return plan_description("NodeByProperty", std::move(details), deeper_describe(*input_));
}

}  // namespace kestravel
