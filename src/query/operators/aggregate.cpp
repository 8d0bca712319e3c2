/*
 * Folds rows into groups and turns each group into one output row. A row's key values are looked
 * up in one of three indexes, chosen by the kind of key, which gives a group number; that number
 * is the position of the key in keys_ and, times the number of aggregates, of its accumulators in
 * states_. The operator pulls its child to the end, passing each batch to add_rows(), then buffers
 * what take_rows() returns. The indexes and both lists must grow and be emptied together, or group
 * numbers would point at the wrong entries.
 */
#include "query/operators/aggregate.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>
#include <utility>
#include <variant>

#include "graph/property_read.h"
#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"
#include "query/parser/expression_text.h"

namespace kestravel {

std::string named_item_text(const NamedExpression& item) {
  std::string out = plan_expression_text(item.expression);
  out += " AS ";
  out += variable_as_written(item.name);
  return out;
}

std::string aggregate_text(const AggregateSpec& spec) {
  std::string out = unicode_lower(aggregate_function_name(spec.function));
  out += "(";
  out += plan_expression_text(spec.argument);
  out += ") AS ";
  out += variable_as_written(spec.alias);
  return out;
}

// ---------------------------------------------------------------------------
// SmallKeyGroups

namespace {
// Neither tag is 0, because a zero first word marks a free slot.
constexpr uint64_t kIntegerTag = 1, kTextTag = 2;
}  // namespace

std::optional<SmallKeyGroups::Key> SmallKeyGroups::of(const PropertyValue& value) {
  if (value.is_integer()) return of_integer(value.as_integer());
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.as_string();
  if (text.size() > PropertyValue::kInlineText) return std::nullopt;
  // The String "ab" becomes the bytes 2, 2, 'a', 'b' and twelve zeros. The length byte keeps "a"
  // apart from "a" followed by a zero byte, which the padding alone would make equal.
  unsigned char bytes[16] = {static_cast<unsigned char>(kTextTag), static_cast<unsigned char>(text.size())};
  // Two bytes are taken by the tag and length, so this copy fits only while kInlineText is at most
  // 14.
  std::memcpy(bytes + 2, text.data(), text.size());
  Key key;
  std::memcpy(&key.lo, bytes, 8);
  std::memcpy(&key.hi, bytes + 8, 8);
  return key;
}

SmallKeyGroups::Key SmallKeyGroups::of_integer(int64_t value) {
  return Key{kIntegerTag, static_cast<uint64_t>(value)};
}

size_t SmallKeyGroups::slot_of(const Key& key) const {
  // Both words folded through one wide multiply: every input bit reaches
  // the high bits, which pick the slot.
  const unsigned __int128 product =
      static_cast<unsigned __int128>(key.lo ^ 0x9E3779B97F4A7C15ull) * (key.hi ^ 0xC2B2AE3D27D4EB4Full);
  const uint64_t mixed = static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  // The mask works only for a power of two, and the table must not be empty: the size minus one
  // would wrap. Callers therefore grow the table or test for emptiness first.
  return static_cast<size_t>((mixed * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
}

size_t SmallKeyGroups::find_or_add(Key key, size_t fresh) {
  assert(key.lo != 0);
  // Growing at half full means a free slot exists, which is what ends the probe below. With 16
  // slots the eighth key still fits (2 * 8 = 16), while a call with eight filed (2 * 9 = 18)
  // doubles the table first, even if its key turns out to be there already.
  if (2 * (used_ + 1) > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = slot_of(key);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.key == key) return slot.group;
    if (slot.key.lo == 0) {
      slot = Slot{key, fresh};
      ++used_;
      return fresh;
    }
  }
}

std::optional<size_t> SmallKeyGroups::find(Key key) const {
  assert(key.lo != 0);
  if (slots_.empty()) return std::nullopt;
  const size_t mask = slots_.size() - 1;
  for (size_t i = slot_of(key);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.key == key) return slot.group;
    if (slot.key.lo == 0) return std::nullopt;
  }
}

void SmallKeyGroups::grow() {
  // The new table is allocated before slots_ is replaced, so running out of memory leaves the old
  // one whole. Sizes go 16, 32, 64 and so on.
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(16, 2 * slots_.size())));
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.key.lo == 0) continue;
    // The old keys are distinct, so each needs just the first free slot and no comparison. Slots
    // depend on the table's size, hence the new probe; the group numbers move along unchanged.
    size_t i = slot_of(s.key);
    while (slots_[i].key.lo != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void SmallKeyGroups::clear() {
  slots_.clear();
  used_ = 0;
}

// ---------------------------------------------------------------------------
// GroupedAggregation

bool counts_rows(const AggregateSpec& spec) {
  const auto* literal = std::get_if<Expression::Literal>(&spec.argument.node);
  return spec.function == AggregateFunction::Count && !spec.distinct && literal != nullptr &&
         !literal->value.is_null();
}

bool counts_rows_only(const std::vector<NamedExpression>& group_by, const std::vector<AggregateSpec>& aggregates) {
  // Without aggregates all_of() would be true for the empty list, so that case is ruled out here.
  if (!group_by.empty() || aggregates.empty()) return false;
  return std::all_of(aggregates.begin(), aggregates.end(), counts_rows);
}

// The parameters are already moved from when counts_rows_only_ is set, so it reads the members
// instead; this relies on it being declared after them.
GroupedAggregation::GroupedAggregation(std::vector<NamedExpression> group_by,
                                       std::vector<AggregateSpec> aggregates,
                                       const std::shared_ptr<const SlotLayout>& layout)
    : group_by_(std::move(group_by)),
      aggregates_(std::move(aggregates)),
      layout_(layout),
      counts_rows_only_(counts_rows_only(group_by_, aggregates_)) {
  key_outputs_.reserve(group_by_.size());
  for (const NamedExpression& key : group_by_) key_outputs_.emplace_back(key.name, layout_);
  aggregate_outputs_.reserve(aggregates_.size());
  for (const AggregateSpec& spec : aggregates_) {
    aggregate_outputs_.emplace_back(spec.alias, layout_);
    counts_rows_.push_back(counts_rows(spec));
  }
  if (group_by_.size() == 1) {
    const auto* access = group_by_[0].expression.as<Expression::PropertyAccess>();
    if (access != nullptr && !access->base) {
      property_key_ = PropertyKey{VariableSlot(access->variable, layout_), access->property};
    }
  }
}

// Looks key_ up in the index for its kind: small_groups_ for a lone Integer or short String,
// text_index_ for a lone longer String, index_ for everything else, including several keys or
// none. A given key must take the same route every time, or its rows would split into two groups.
// Numbers are shared across the three, since each new group takes the next position in keys_.
size_t GroupedAggregation::group_of_key() {
  const size_t group = keys_.size();
  // A new group: room for it first, then its index entry (made whole or
  // not at all), then the group itself, which cannot fail by then; memory
  // running out adds no group and no entry.
  if (key_.size() == 1 && key_[0].is_property()) {
    const PropertyValue& value = key_[0].as_property();
    if (auto small = SmallKeyGroups::of(value)) {
      if (auto found = small_groups_.find(*small)) return *found;
      make_room_for_group();
      small_groups_.find_or_add(*small, group);
      add_group(std::move(key_));
      return group;
    }
    if (value.is_string()) {
      const std::string_view text = value.as_string();
      auto found = text_index_.find(absl::string_view(text.data(), text.size()));
      if (found != text_index_.end()) return found->second;
      make_room_for_group();
      text_index_.try_emplace(std::string(text), group);
      add_group(std::move(key_));
      return group;
    }
  }
  auto found = index_.find(key_);
  if (found != index_.end()) return found->second;
  make_room_for_group();
  // The index stores its own copy of the key, because the next line moves key_ away. Callers clear
  // key_ before filling it again.
  index_.try_emplace(key_, group);
  add_group(std::move(key_));
  return group;
}

void GroupedAggregation::make_room_for_group() {
  // Capacity is doubled by hand, since reserving room for just one more could move the whole list
  // for every new group. Growth from empty asks for 8, 16, then 32 keys.
  if (keys_.size() == keys_.capacity()) keys_.reserve(std::max<size_t>(8, 2 * keys_.capacity()));
  const size_t states = states_.size() + aggregates_.size();
  if (states > states_.capacity()) states_.reserve(std::max(states, 2 * states_.capacity()));
}

void GroupedAggregation::add_group(std::vector<Value> key) {
  // Cannot fail after make_room_for_group(): the lists have the room, and
  // a fresh accumulator allocates nothing.
  keys_.push_back(std::move(key));
  // The accumulators of a group lie side by side in the order of aggregates_, which is the layout
  // fold() and take_rows() index by.
  for (const AggregateSpec& spec : aggregates_) states_.emplace_back(spec.function, spec.distinct);
}

void GroupedAggregation::find_key_column(const GraphStore& store) {
  const ColumnStore& columns = store.node_columns();
  // A column pointer is used only while the store's column generation is the one it was found
  // under. A null result is remembered too, so a key without a column is not searched for again
  // until the generation changes.
  if (!column_generation_ || *column_generation_ != columns.generation()) {
    column_ = property_key_ ? columns.column(property_key_->key) : nullptr;
    column_generation_ = columns.generation();
  }
}

// Tries the short way first: for a node's `v.key` with a small value, an existing group is found
// without building a Value. An unbound variable or one bound to something other than a node falls
// through to the evaluator.
EvalResult<size_t> GroupedAggregation::group_of_row(const Record& row, const GraphStore& store) {
  if (property_key_) {
    const Value* bound = property_key_->variable.read(row);
    if (bound != nullptr && bound->is_node()) {
      // What the evaluator reads for v.key of a node, read in place.
      const PropertyRead read = read_node_property<Column::Kind::String>(
          store, column_, bound->node_id(), property_key_->key,
          bound->kind() == Value::Kind::Node ? bound->as_node().node.get() : nullptr);
      std::optional<SmallKeyGroups::Key> small;
      if (const PropertyValue* text = read.column_string()) {
        small = SmallKeyGroups::of(*text);
      } else if (const int64_t* number = read.column_integer()) {
        small = SmallKeyGroups::of_integer(*number);
      } else if (!read.in_column() && read.entry != nullptr) {
        small = SmallKeyGroups::of(*read.entry);
      }
      if (small) {
        if (auto found = small_groups_.find(*small)) return *found;
        // A new group, as group_of_key() files one.
        const size_t group = keys_.size();
        make_room_for_group();
        // The key is built before the index entry is filed because building it can run out of
        // memory; an entry filed first would then name a group that was never added.
        std::vector<Value> key;
        key.push_back(Value::property(read.to_property()));
        small_groups_.find_or_add(*small, group);
        add_group(std::move(key));
        return group;
      }
      key_.clear();
      // Values without a small key, such as a Float or a long String, are made into a Value and
      // take the general route.
      key_.push_back(Value::property(read.to_property()));
      return group_of_key();
    }
  }
  key_.clear();
  for (const NamedExpression& key : group_by_) {
    auto value = evaluate_expression(key.expression, row, store, EvalMode::aggregation());
    // No group has been filed yet at this point, so a failing key expression leaves the table as
    // it was.
    if (!value) return std::unexpected(std::move(value.error()));
    key_.push_back(std::move(*value));
  }
  return group_of_key();
}

EvalResult<void> GroupedAggregation::fold(size_t group, const Record& row, const GraphStore& store) {
  // With three aggregates, group 2 owns states 6 to 8. The pointer holds only until a group is
  // added, as that may move states_, so it is taken after the row's group is known.
  Accumulator* states = states_.data() + group * aggregates_.size();
  for (size_t i = 0; i < aggregates_.size(); ++i) {
    if (counts_rows_[i]) {
      // Counting a row cannot fail.
      states[i].add_counted_rows(1);
      continue;
    }
    auto value = evaluate_expression(aggregates_[i].argument, row, store, EvalMode::aggregation());
    if (!value) return std::unexpected(std::move(value.error()));
    // An error here leaves the aggregates before this one already updated for the row, so the
    // caller should discard the table, as compute() does.
    if (auto updated = states[i].update(*value); !updated) return updated;
  }
  return {};
}

EvalResult<void> GroupedAggregation::add(const Record& row, const GraphStore& store) {
  // The store may have been written since the last call, so the column is checked for each row
  // added this way.
  find_key_column(store);
  auto group = group_of_row(row, store);
  if (!group) return std::unexpected(std::move(group.error()));
  return fold(*group, row, store);
}

EvalResult<void> GroupedAggregation::add_rows(std::span<const Record> rows, const GraphStore& store) {
  if (!counts_rows_only_) {
    // The store is not written while the rows are folded: the key's column
    // is found once.
    find_key_column(store);
    for (const Record& row : rows) {
      auto group = group_of_row(row, store);
      if (!group) return std::unexpected(std::move(group.error()));
      if (auto folded = fold(*group, row, store); !folded) return folded;
    }
    return {};
  }
  // No rows means no group is made; take_rows() supplies the single row if none ever arrive.
  if (rows.empty()) return {};
  key_.clear();
  // The empty key is filed in index_ like any other, so every later batch finds the same group 0.
  // A batch of 500 rows then adds 500 to each count in one step.
  const size_t group = group_of_key();
  Accumulator* states = states_.data() + group * aggregates_.size();
  for (size_t i = 0; i < aggregates_.size(); ++i) states[i].add_counted_rows(rows.size());
  return {};
}

std::vector<Record> GroupedAggregation::take_rows() {
  if (keys_.empty() && group_by_.empty() && !aggregates_.empty()) {
    // Aggregates over no rows still give one row.
    keys_.emplace_back();
    // This group gets no index entry, which does no harm because the table is cleared before
    // returning.
    for (const AggregateSpec& spec : aggregates_) states_.emplace_back(spec.function, spec.distinct);
  }
  std::vector<Record> rows;
  rows.reserve(keys_.size());
  for (size_t g = 0; g < keys_.size(); ++g) {
    Record row(layout_);
    assert(keys_[g].size() == key_outputs_.size());
    // The key values are moved out, leaving keys_ unusable for look-ups; the clear() below has to
    // follow.
    for (size_t i = 0; i < key_outputs_.size(); ++i) key_outputs_[i].bind(row, std::move(keys_[g][i]));
    const Accumulator* states = states_.data() + g * aggregates_.size();
    for (size_t i = 0; i < aggregates_.size(); ++i) aggregate_outputs_[i].bind(row, states[i].finish());
    rows.push_back(std::move(row));
  }
  clear();
  return rows;
}

// Group numbers in the three indexes are positions in keys_ and states_, so all five go at once.
// The found column stays, as it depends on the store and not on the rows.
void GroupedAggregation::clear() {
  index_.clear();
  text_index_.clear();
  small_groups_.clear();
  keys_.clear();
  states_.clear();
}

std::string GroupedAggregation::details() const {
  std::string details;
  if (!group_by_.empty()) {
    details += "group_by=[";
    for (size_t i = 0; i < group_by_.size(); ++i) {
      if (i > 0) details += ", ";
      details += named_item_text(group_by_[i]);
    }
    details += "], ";
  }
  details += "aggs=[";
  for (size_t i = 0; i < aggregates_.size(); ++i) {
    if (i > 0) details += ", ";
    details += aggregate_text(aggregates_[i]);
  }
  details += "]";
  return details;
}

// ---------------------------------------------------------------------------
// AggregateOperator

AggregateOperator::AggregateOperator(std::vector<NamedExpression> group_by,
                                     std::vector<AggregateSpec> aggregates, OperatorPtr child,
                                     std::shared_ptr<const SlotLayout> layout)
    : grouping_(std::move(group_by), std::move(aggregates), layout), child_(std::move(child)) {}

// Runs the whole aggregation in one go. `pull` hides whether the child is read or pulled for
// write, so both share this loop. Every return leaves grouping_ empty, either through clear() or
// through take_rows(), so the next computation starts afresh.
template <typename PullBatch>
EvalResult<std::vector<Record>> AggregateOperator::compute(const GraphStore& store, PullBatch&& pull) {
  uint64_t batches = 0;
  while (true) {
    BatchResult batch = pull();
    if (!batch) {
      grouping_.clear();
      return std::unexpected(std::move(batch.error()));
    }
    if (!batch->has_value()) break;
    // The counter is raised before the test, so the checks fall on batches 10, 20, 30 and so on.
    if (++batches % kDeadlineBatches == 0) {
      if (auto in_time = check_query_deadline(); !in_time) {
        grouping_.clear();
        return std::unexpected(std::move(in_time.error()));
      }
    }
    if (auto added = grouping_.add_rows((*batch)->rows, store); !added) {
      grouping_.clear();
      return std::unexpected(std::move(added.error()));
    }
  }
  return grouping_.take_rows();
}

RowResult AggregateOperator::next(const GraphStore& store) {
  return results_.next_row([&] { return compute(store, [&] { return deeper_next_batch(*child_, store, BATCH_SIZE); }); });
}

RowResult AggregateOperator::next_mut(GraphStore& store, std::string_view graph) {
  // compute() sees the store as const, but the inner callable holds the writable one, so the child
  // may write between two batches. That is why add_rows() looks up the key's column again for each
  // batch.
  return results_.next_row(
      [&] { return compute(store, [&] { return deeper_next_batch_mut(*child_, store, graph, BATCH_SIZE); }); });
}

BatchResult AggregateOperator::next_batch(const GraphStore& store, size_t n) {
  return results_.next_batch(
      n, [&] { return compute(store, [&] { return deeper_next_batch(*child_, store, BATCH_SIZE); }); });
}

BatchResult AggregateOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  // `n` limits only the rows handed out; the child is still read in batches of BATCH_SIZE.
  return results_.next_batch(
      n, [&] { return compute(store, [&] { return deeper_next_batch_mut(*child_, store, graph, BATCH_SIZE); }); });
}

// grouping_ needs no clearing here, since compute() empties it before it returns.
void AggregateOperator::reset() {
  deeper_reset(*child_);
  results_.clear();
}

bool AggregateOperator::rearm() {
  grouping_.clear();
  results_ = {};
  // This operator's own state is dropped first, whatever the child answers; the result is the
  // child's alone.
  return deeper_rearm(*child_);
}

PlanDescription AggregateOperator::describe() const {
  return plan_description("Aggregate", grouping_.details(), deeper_describe(*child_));
}

}  // namespace kestravel
