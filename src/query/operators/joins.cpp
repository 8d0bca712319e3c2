/*
 * Joins the rows of two inputs: by the values of shared variables, by the hash of computed keys,
 * or by pairing each left row with each right row. JoinKey reads a row's key into scratch space,
 * and JoinTable collects rows under such keys, with the strict order add, seal, find. The
 * operators read one or both inputs through an InputPull, so that reading and writing pulls share
 * their code, and combine_rows makes the output rows. Phases, flags and positions are kept between
 * pulls, so a pull that comes after an error goes on from the state reached.
 */
#include "query/operators/joins.h"

#include <algorithm>
#include <utility>

#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"
#include "query/parser/expression_text.h"

namespace kestravel {

// Starts from a copy of the left row and lays the right row's bindings over it. Rows {a: 1, b: 2}
// and {b: 2, c: 3} give {a: 1, b: 2, c: 3}.
Record combine_rows(const Record& left, const Record& right) {
  Record out = left;
  const SlotLayout* layout = right.layout();
  // The same layout object means the same slot numbers, so values can go across by index.
  // Otherwise they have to go by name.
  if (layout != nullptr && layout == out.layout()) {
    for (uint32_t i = 0; i < layout->size(); ++i) {
      // A slot the right row leaves unbound keeps the left row's value; a bound one replaces it,
      // even with null.
      if (const Value* value = right.slot(i)) out.set_slot(i, *value);
    }
    // Bindings outside the layout have no slot number and are still carried over by name.
    right.for_each_unslotted([&](std::string_view name, const Value& value) { out.insert(std::string(name), value); });
  } else {
    right.for_each([&](std::string_view name, const Value& value) { out.insert(std::string(name), value); });
  }
  return out;
}

namespace {

// Counts a row pulled from a materialised input and checks the deadline
// after every DEADLINE_CHECK_INTERVAL-th.
EvalResult<void> count_row(uint64_t& count) {
  if (++count % DEADLINE_CHECK_INTERVAL == 0) return check_query_deadline();
  return {};
}

// Pulls `input` until its end, handing each row to `take` and counting it
// in `count` (kept across calls, so a build that failed goes on where it
// stopped) with the deadline checked after every DEADLINE_CHECK_INTERVAL-th
// row. Returns once the input has ended, or the first error.
template <typename Take>
EvalResult<void> drain_input(PhysicalOperator& input, const InputPull& pull, uint64_t& count, Take&& take) {
  while (true) {
    RowResult row = pull(input);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->has_value()) return {};
    // The row is handed over before the deadline check. When the check fails, the row is already
    // kept and the next call goes on with the one after it.
    take(std::move(**row));
    if (auto checked = count_row(count); !checked) return checked;
  }
}

std::string on_details(const JoinKey& key) {
  std::string details = "on=";
  for (size_t i = 0; i < key.variables().size(); ++i) {
    if (i > 0) details += ", ";
    details += variable_as_written(key.variables()[i].name());
  }
  return details;
}

}  // namespace

// ---------------------------------------------------------------------------
// JoinKey

JoinKey::JoinKey(const std::vector<std::string>& variables, const std::shared_ptr<const SlotLayout>& layout) {
  for (const std::string& name : variables) {
    // Empty names take no part in the key: {"a", "", "b"} gives a key of two values.
    if (!name.empty()) variables_.emplace_back(name, layout);
  }
  // Sized once, so that read() can overwrite the values in place for row after row.
  values_.resize(variables_.size());
}

// Fills values_ with the row's key, which holds until the next read. An unbound variable gives
// false and may leave values_ half overwritten, so the values count only after true.
bool JoinKey::read(const Record& row) {
  for (size_t i = 0; i < variables_.size(); ++i) {
    const Value* value = variables_[i].read(row);
    if (value == nullptr) return false;
    // Being bound to null is not the same as being unbound: the row keeps its key, with the plain
    // null in that place.
    values_[i] = value->is_null() ? Value::null() : *value;
  }
  return true;
}

// ---------------------------------------------------------------------------
// JoinTable

size_t JoinTable::KeyHash::operator()(const JoinKeyValues& key) const {
  FixedHasher h;
  // KeyEq compares the size and then the values in this same order. Equal keys hash alike as long
  // as key_hash agrees with key_eq, and lookups in groups_ depend on that.
  h.write_u64(key.size());
  for (const Value& value : key) key_hash(value, h);
  return static_cast<size_t>(h.finish());
}

bool JoinTable::KeyEq::operator()(const JoinKeyValues& a, const JoinKeyValues& b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!key_eq(a[i], b[i])) return false;
  }
  return true;
}

namespace {

// Room for one more element, growing geometrically; changes nothing when
// the memory runs out.
template <typename T>
void room_for_one(std::vector<T>& list) {
  // Doubling keeps moves rare over many adds; where reserve grants just what is asked, the
  // capacity runs 0, 8, 16, 32.
  if (list.size() == list.capacity()) list.reserve(std::max<size_t>(8, 2 * list.capacity()));
}

}  // namespace

// Stores the row under the next row number and notes its group. It may be called only before
// seal(), since the group ranges are laid out once for all rows.
void JoinTable::add(const JoinKeyValues& key, Record row) {
  assert(!sealed_);
  assert(rows_.size() < UINT32_MAX - 1);  // rows and groups are numbered in 32 bits, kNoGroup apart
  // Room in every list first, and the group (made whole or not at all),
  // before anything that cannot fail: a failure adds nothing.
  room_for_one(rows_);
  room_for_one(group_of_);
  const auto number = static_cast<uint32_t>(rows_.size());
  // A key that is a single node is set aside with its id. Only seal() knows the whole range of ids
  // and can choose between an array and a hash map.
  if (const Value* node = single_node(key)) {
    room_for_one(node_rows_);
    node_rows_.emplace_back(number, node->node_id().value);
    group_of_.push_back(kNoGroup);  // numbered by seal()
  } else {
    // A new key takes the next group number.
    const uint32_t group = groups_.try_emplace(key, group_count_).first->second;
    // Known groups have numbers below group_count_, so equality means the key was just inserted.
    // Counting after the insertion leaves the numbering unchanged if the insertion fails.
    if (group == group_count_) ++group_count_;
    group_of_.push_back(group);
  }
  rows_.push_back(std::move(row));
}

// Numbers the groups of the single-node keys, then lays the row numbers out group by group in
// order_, with offsets_ marking where each group starts. find() works only after this.
void JoinTable::seal() {
  assert(!sealed_);
  if (!node_rows_.empty()) {
    uint64_t low = UINT64_MAX, high = 0;
    for (const auto& [number, id] : node_rows_) {
      low = std::min(low, id);
      high = std::max(high, id);
    }
    // The array is used when it needs at most four entries per row. Ids 10, 12 and 17 span 7,
    // which is below 12, so they get an array of 8 entries; ids 1 and 100 span 99, not below 8,
    // and go to the hash map.
    const bool dense = high - low < 4 * static_cast<uint64_t>(node_rows_.size());
    if (dense) {
      dense_base_ = low;
      dense_node_groups_.assign(static_cast<size_t>(high - low) + 1, kNoGroup);
    }
    for (const auto& [number, id] : node_rows_) {
      uint32_t& group = dense ? dense_node_groups_[static_cast<size_t>(id - low)]
                              : node_groups_.try_emplace(id, kNoGroup).first->second;
      // The first row of an id takes the next free number and later rows of that id find it
      // through the reference. Numbering goes on after the groups of groups_, so the two kinds
      // never share a number.
      if (group == kNoGroup) group = group_count_++;
      group_of_[number] = group;
    }
    node_rows_ = {};
  }
  // A counting sort of the row numbers by group, stable, so each group
  // keeps arrival order.
  offsets_.assign(group_count_ + 1, 0);
  // Counts are stored one place up, so that the running sum turns them into starts. For group_of_
  // {0, 1, 0, 2} the counts are {0, 2, 1, 1} and the sums {0, 2, 3, 4}.
  for (uint32_t group : group_of_) {
    assert(group < group_count_);
    ++offsets_[group + 1];
  }
  for (size_t g = 1; g < offsets_.size(); ++g) offsets_[g] += offsets_[g - 1];
  // The fill moves these copies forward, while offsets_ has to keep the starts for find().
  std::vector<size_t> cursor(offsets_.begin(), offsets_.end() - 1);
  order_.resize(rows_.size());
  // With the groups {0, 1, 0, 2}, order_ becomes {0, 2, 1, 3}: group 0 owns the first two places,
  // rows 0 and 2.
  for (size_t i = 0; i < rows_.size(); ++i) order_[cursor[group_of_[i]]++] = static_cast<uint32_t>(i);
  group_of_ = {};
  sealed_ = true;
}

// Gives the numbers of the rows with this key in arrival order, or an empty span when there are
// none. The span points into order_ and is good only until the table is cleared.
std::span<const uint32_t> JoinTable::find(const JoinKeyValues& key) const {
  assert(sealed_);
  if (rows_.empty()) return {};
  uint32_t group = 0;
  if (const Value* node = single_node(key)) {
    const uint64_t id = node->node_id().value;
    if (!dense_node_groups_.empty()) {
      // The first test keeps the subtraction from wrapping below zero. With base 10 and 8 entries,
      // 9 fails the first test, 18 the second, and 10 to 17 pass.
      if (id < dense_base_ || id - dense_base_ >= dense_node_groups_.size()) return {};
      group = dense_node_groups_[static_cast<size_t>(id - dense_base_)];
      // An id inside the range that no row has.
      if (group == kNoGroup) return {};
    } else {
      auto found = node_groups_.find(id);
      if (found == node_groups_.end()) return {};
      group = found->second;
    }
  } else {
    auto found = groups_.find(key);
    if (found == groups_.end()) return {};
    group = found->second;
  }
  size_t first = offsets_[group];
  // A group ends where the next one starts; offsets_ has one entry more than there are groups, so
  // this holds for the last group too.
  return std::span<const uint32_t>(order_).subspan(first, offsets_[group + 1] - first);
}

void JoinTable::clear() {
  node_rows_.clear();
  // find() chooses the array over the map by whether the array is empty, so entries left here
  // would answer for the next build.
  dense_node_groups_.clear();
  dense_base_ = 0;
  node_groups_.clear();
  groups_.clear();
  group_count_ = 0;
  rows_.clear();
  group_of_.clear();
  order_.clear();
  offsets_.clear();
  sealed_ = false;
}

// ---------------------------------------------------------------------------
// HashJoinOperator

HashJoinOperator::HashJoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_variables,
                                   std::shared_ptr<const SlotLayout> layout)
    : join_variables_(std::move(join_variables)),
      left_(std::move(left)),
      right_(std::move(right)),
      layout_(std::move(layout)),
      key_(join_variables_, layout_) {
  assert(left_ != nullptr && right_ != nullptr);
}

// Puts the left rows in the table, then looks up each right row as it arrives. phase_ records
// which input is being read, so a build that failed resumes there with the rows already taken.
EvalResult<void> HashJoinOperator::build(const InputPull& pull) {
  if (phase_ == Phase::ReadingLeft) {
    auto read = drain_input(*left_, pull, left_count_, [&](Record row) {
      // A left row that lacks a join variable is dropped here, as is such a right row below.
      if (key_.read(row)) table_.add(key_.values(), std::move(row));
    });
    if (!read) return read;
    table_.seal();
    // No left row: nothing can match, and the right input is left unread.
    phase_ = table_.empty() ? Phase::Built : Phase::ReadingRight;
  }
  if (phase_ == Phase::ReadingRight) {
    auto read = drain_input(*right_, pull, right_count_, [&](Record row) {
      if (!key_.read(row)) return;
      std::span<const uint32_t> group = table_.find(key_.values());
      // Only right rows with a match are kept, each with its group. The spans stay good because
      // the table is not changed again before reset().
      if (!group.empty()) probe_.push_back({group, std::move(row)});
    });
    if (!read) return read;
    phase_ = Phase::Built;
  }
  return {};
}

RowResult HashJoinOperator::next_mut(GraphStore& store, std::string_view graph) {
  if (phase_ != Phase::Built) {
    if (auto built = build(InputPull{store, &store, graph}); !built) {
      return std::unexpected(std::move(built.error()));
    }
  }
  // Both inputs have been dealt with by now, so the kind of pull no longer matters and next() only
  // combines stored rows.
  return next(store);
}

RowResult HashJoinOperator::next(const GraphStore& store) {
  if (phase_ != Phase::Built) {
    if (auto built = build(InputPull{store, nullptr, {}}); !built) return std::unexpected(std::move(built.error()));
  }
  // Output follows the right rows' arrival and, within one right row, the left rows' arrival. A
  // right row matching left rows 0 and 2 gives its row with 0 first, then with 2.
  while (probe_position_ < probe_.size()) {
    const ProbeRow& probe = probe_[probe_position_];
    if (match_position_ < probe.group.size()) {
      // Made before the position moves: a row that could not be made
      // (memory ran out) is not passed over.
      Record out = combine_rows(table_.row(probe.group[match_position_]), probe.row);
      ++match_position_;
      return std::optional<Record>(std::move(out));
    }
    ++probe_position_;
    match_position_ = 0;
  }
  return end_of_rows();
}

BatchResult HashJoinOperator::next_batch(const GraphStore& store, size_t n) {
  if (n == 0) return end_of_batches();
  if (phase_ != Phase::Built) {
    if (auto built = build(InputPull{store, nullptr, {}}); !built) return std::unexpected(std::move(built.error()));
  }
  RecordBatch out;
  while (out.rows.size() < n && probe_position_ < probe_.size()) {
    const ProbeRow& probe = probe_[probe_position_];
    std::span<const uint32_t> group = probe.group;
    // A group may be split between batches. With n = 4, 3 rows held and a fresh group of 5, one
    // row is taken and match_position_ stays at 1 for the next batch.
    size_t take = std::min(n - out.rows.size(), group.size() - match_position_);
    // Each remaining probe row gives at least one row, as empty groups were not kept. This take
    // plus one for each of them is therefore a lower bound, capped at n.
    if (out.rows.empty()) out.rows.reserve(std::min(n, take + probe_.size() - probe_position_ - 1));
    for (size_t i = 0; i < take; ++i) {
      out.rows.push_back(combine_rows(table_.row(group[match_position_ + i]), probe.row));
    }
    match_position_ += take;
    if (match_position_ == group.size()) {
      ++probe_position_;
      match_position_ = 0;
    }
  }
  if (out.rows.empty()) return end_of_batches();
  return std::optional<RecordBatch>(std::move(out));
}

void HashJoinOperator::reset() {
  deeper_reset(*left_);
  deeper_reset(*right_);
  table_.clear();
  // The probe rows hold spans into the table, so they must go whenever the table is cleared.
  probe_.clear();
  left_count_ = 0;
  right_count_ = 0;
  probe_position_ = 0;
  match_position_ = 0;
  phase_ = Phase::ReadingLeft;
}

PlanDescription HashJoinOperator::describe() const {
  return plan_description("HashJoin", on_details(key_), deeper_describe(*left_), deeper_describe(*right_));
}

// ---------------------------------------------------------------------------
// LeftOuterJoinOperator

LeftOuterJoinOperator::LeftOuterJoinOperator(OperatorPtr left, OperatorPtr right,
                                             std::vector<std::string> join_variables,
                                             std::vector<std::string> right_variables,
                                             std::shared_ptr<const SlotLayout> layout,
                                             std::optional<Expression> condition)
    : join_variables_(std::move(join_variables)),
      condition_(std::move(condition)),
      left_(std::move(left)),
      right_(std::move(right)),
      layout_(std::move(layout)),
      key_(join_variables_, layout_) {
  assert(left_ != nullptr && right_ != nullptr);
  right_variables_.reserve(right_variables.size());
  for (std::string& name : right_variables) right_variables_.emplace_back(std::move(name), layout_);
}

// Takes one left row first, to learn whether the right input is needed at all, and then puts the
// right rows in the table. The other left rows are streamed by pull_row.
EvalResult<void> LeftOuterJoinOperator::build(const InputPull& pull) {
  if (phase_ == Phase::ReadingLeft) {
    // Room for the one left row held at a time, made before the first is
    // pulled: taking a row in never allocates (or loses it).
    buffer_.reserve(1);
    // An error alone does not tell whether a row was taken, so the state is asked: an empty buffer
    // with the left side not ended means nothing came, and the phase stays for another try.
    auto first = pull_left(pull);
    if (buffer_.empty() && !left_ended_) return first;  // the pull failed, nothing taken
    // No left row: nothing to answer, and the right input is left unread.
    phase_ = buffer_.empty() ? Phase::Built : Phase::ReadingRight;
    if (!first) return first;  // the row taken, then the deadline
  }
  if (phase_ == Phase::ReadingRight) {
    auto read = drain_input(*right_, pull, right_count_, [&](Record row) {
      // A right row lacking a join variable can match nothing and is left out.
      if (key_.read(row)) table_.add(key_.values(), std::move(row));
    });
    if (!read) return read;
    table_.seal();
    phase_ = Phase::Built;
  }
  return {};
}

RowResult LeftOuterJoinOperator::next_mut(GraphStore& store, std::string_view graph) {
  return pull_row(InputPull{store, &store, graph});
}

RowResult LeftOuterJoinOperator::next(const GraphStore& store) { return pull_row(InputPull{store, nullptr, {}}); }

// Moves the next left row into the empty buffer or marks the left side ended. The row is stored
// before the deadline is checked, so an error can come back with the row already in the buffer.
EvalResult<void> LeftOuterJoinOperator::pull_left(const InputPull& pull) {
  assert(!left_ended_ && buffer_.empty() && buffer_.capacity() >= 1);
  RowResult row = pull(*left_);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value()) {
    left_ended_ = true;
    return {};
  }
  buffer_.push_back(std::move(**row));
  return count_row(left_count_);
}

// Works on one left row at a time: looks up its group, gives the matches that pass the condition,
// gives one null row if none did, then steps on. The position and flags carry this across pulls,
// as each output row returns at once.
RowResult LeftOuterJoinOperator::pull_row(const InputPull& pull) {
  if (phase_ != Phase::Built) {
    if (auto built = build(pull); !built) return std::unexpected(std::move(built.error()));
  }
  const GraphStore& store = pull.store;
  while (true) {
    // The buffer holds at most one row, so equality means that no left row is in progress. After a
    // deadline error in pull_left the new row is at position 0, and the next pull starts with it.
    if (position_ == buffer_.size()) {
      if (left_ended_) break;
      buffer_.clear();
      position_ = 0;
      if (auto pulled = pull_left(pull); !pulled) return std::unexpected(std::move(pulled.error()));
      if (buffer_.empty()) break;
    }
    const Record& row = buffer_[position_];
    if (!looked_up_) {
      group_ = {};
      // A left row without a full key keeps the empty group and so ends up with a null row instead
      // of being dropped.
      if (!table_.empty() && key_.read(row)) group_ = table_.find(key_.values());
      looked_up_ = true;
    }
    while (match_position_ < group_.size()) {
      // Made before the position moves (and the row counts as answered):
      // a row that could not be made (memory ran out) is not passed over.
      Record out = combine_rows(row, table_.row(group_[match_position_]));
      // Moved on before the condition is tested, so a match that is rejected, or whose test fails
      // with an error, is not tried again.
      ++match_position_;
      if (condition_) {
        auto holds = evaluate_predicate(*condition_, out, store);
        if (!holds) return std::unexpected(std::move(holds.error()));
        if (!*holds) continue;
      }
      // Set only for a match that passed the condition: a left row whose matches were all rejected
      // still gets its null row.
      answered_ = true;
      return std::optional<Record>(std::move(out));
    }
    if (!answered_) {
      Record out = row;
      for (const VariableSlot& variable : right_variables_) variable.bind(out, Value::null());
      answered_ = true;
      return std::optional<Record>(std::move(out));
    }
    // Reached on the pull after the left row's last output, since giving a row returns first.
    ++position_;
    match_position_ = 0;
    answered_ = false;
    looked_up_ = false;
  }
  return end_of_rows();
}

void LeftOuterJoinOperator::reset() {
  deeper_reset(*left_);
  deeper_reset(*right_);
  buffer_.clear();
  table_.clear();
  left_count_ = 0;
  right_count_ = 0;
  position_ = 0;
  match_position_ = 0;
  // The group points into the table cleared above.
  group_ = {};
  looked_up_ = false;
  answered_ = false;
  left_ended_ = false;
  phase_ = Phase::ReadingLeft;
}

PlanDescription LeftOuterJoinOperator::describe() const {
  std::string details = on_details(key_);
  if (condition_) {
    details += " where ";
    details += plan_expression_text(*condition_);
  }
  return plan_description("LeftOuterJoin", std::move(details), deeper_describe(*left_), deeper_describe(*right_));
}

// ---------------------------------------------------------------------------
// CartesianProductOperator

CartesianProductOperator::CartesianProductOperator(OperatorPtr left, OperatorPtr right)
    : left_(std::move(left)), right_(std::move(right)) {
  assert(left_ != nullptr && right_ != nullptr);
}

// Reads the whole left input into the buffer. After an error the flag stays false, and the next
// call appends to the rows already held.
EvalResult<void> CartesianProductOperator::materialize_left(const InputPull& pull) {
  if (materialised_) return {};
  auto read = drain_input(*left_, pull, left_count_, [&](Record row) { buffer_.push_back(std::move(row)); });
  if (!read) return read;
  materialised_ = true;
  return {};
}

// Makes sure there is a right row with left rows still to pair, and gives false when there are no
// more pairs. With an empty left buffer the right input is never pulled.
EvalResult<bool> CartesianProductOperator::ensure_current(const InputPull& pull) {
  if (buffer_.empty() || right_ended_) return false;
  if (current_ && position_ < buffer_.size()) return true;
  current_.reset();
  RowResult row = pull(*right_);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value()) {
    right_ended_ = true;
    return false;
  }
  current_ = std::move(**row);
  // The right input is the outer loop: left rows a, b and right rows 1, 2 give (a,1), (b,1),
  // (a,2), (b,2).
  position_ = 0;
  return true;
}

RowResult CartesianProductOperator::next(const GraphStore& store) { return pull_row(InputPull{store, nullptr, {}}); }

RowResult CartesianProductOperator::next_mut(GraphStore& store, std::string_view graph) {
  return pull_row(InputPull{store, &store, graph});
}

RowResult CartesianProductOperator::pull_row(const InputPull& pull) {
  if (auto done = materialize_left(pull); !done) return std::unexpected(std::move(done.error()));
  auto current = ensure_current(pull);
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current) return end_of_rows();
  // Made before the position moves: a row that could not be made (memory
  // ran out) is not passed over.
  Record out = combine_rows(buffer_[position_], *current_);
  ++position_;
  return std::optional<Record>(std::move(out));
}

BatchResult CartesianProductOperator::next_batch(const GraphStore& store, size_t n) {
  if (n == 0) return end_of_batches();
  const InputPull pull{store, nullptr, {}};
  if (auto done = materialize_left(pull); !done) return std::unexpected(std::move(done.error()));
  RecordBatch out;
  while (out.rows.size() < n) {
    auto current = ensure_current(pull);
    if (!current) return std::unexpected(std::move(current.error()));
    if (!*current) break;
    if (out.rows.empty()) out.rows.reserve(n);
    // With 3 left rows and n = 4, the first right row gives 3 rows and the second gives 1, leaving
    // position_ at 1 for the next batch.
    size_t take = std::min(n - out.rows.size(), buffer_.size() - position_);
    for (size_t i = 0; i < take; ++i) out.rows.push_back(combine_rows(buffer_[position_ + i], *current_));
    position_ += take;
  }
  if (out.rows.empty()) return end_of_batches();
  return std::optional<RecordBatch>(std::move(out));
}

void CartesianProductOperator::reset() {
  deeper_reset(*left_);
  deeper_reset(*right_);
  buffer_.clear();
  current_.reset();
  left_count_ = 0;
  position_ = 0;
  materialised_ = false;
  right_ended_ = false;
}

PlanDescription CartesianProductOperator::describe() const {
  return plan_description("CartesianProduct", "", deeper_describe(*left_), deeper_describe(*right_));
}

// ---------------------------------------------------------------------------
// ValueHashJoinOperator

ValueHashJoinOperator::ValueHashJoinOperator(Spec spec, std::shared_ptr<const SlotLayout> layout)
    : left_(std::move(spec.left)),
      right_(std::move(spec.right)),
      left_keys_(std::move(spec.left_keys)),
      right_keys_(std::move(spec.right_keys)),
      condition_(std::move(spec.condition)),
      optional_(spec.optional),
      layout_(std::move(layout)) {
  // Keys are paired by position, left_keys_[i] with right_keys_[i], hence the equal lengths.
  assert(left_ != nullptr && right_ != nullptr && left_keys_.size() == right_keys_.size());
  for (std::string& name : spec.null_variables) null_variables_.emplace_back(std::move(name), layout_);
}

// Hashes the key values in list order into one number. It gives no number when equality_hash
// refuses a value; such a row is not entered in the table on the right side and gets no candidates
// on the left.
EvalResult<std::optional<uint64_t>> ValueHashJoinOperator::key_hash(const std::vector<Expression>& keys,
                                                                    const Record& row,
                                                                    const GraphStore& store) const {
  FixedHasher hasher;
  for (const Expression& key : keys) {
    auto value = evaluate_expression(key, row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!equality_hash(*value, hasher)) return std::optional<uint64_t>();
  }
  return std::optional<uint64_t>(hasher.finish());
}

// Reads all right rows first and hashes them afterwards, so table_ holds row numbers into a
// finished list.
EvalResult<void> ValueHashJoinOperator::build_right(const InputPull& pull) {
  auto read = drain_input(*right_, pull, right_count_, [&](Record row) { right_rows_.push_back(std::move(row)); });
  if (!read) return read;
  for (uint32_t i = 0; i < right_rows_.size(); ++i) {
    auto hash = key_hash(right_keys_, right_rows_[i], pull.store);
    if (!hash) {
      // The rows stay but the entries go: a later build hashes from row 0 again and would
      // otherwise enter the same numbers twice.
      table_.clear();
      return std::unexpected(std::move(hash.error()));
    }
    if (*hash) table_.try_emplace(**hash).first->second.push_back(i);
  }
  built_ = true;
  return {};
}

// Finishes the left row in progress, then pulls and looks up the next one, until a row can be
// given or the left side ends.
RowResult ValueHashJoinOperator::pull_row(const InputPull& pull) {
  const GraphStore& store = pull.store;
  while (true) {
    // A current row that is not looked up yet comes from a pull that failed in build_right or in
    // its key. It skips this part and the pull below, and is tried again.
    if (current_ && looked_up_) {
      while (candidates_ != nullptr && position_ < candidates_->size()) {
        Record out = combine_rows(*current_, right_rows_[(*candidates_)[position_]]);
        ++position_;
        // Candidates are picked by hash; a given condition then decides on the combined row. The
        // position has already moved, so a rejected candidate is not met again.
        if (condition_) {
          auto kept = evaluate_predicate(*condition_, out, store);
          if (!kept) return std::unexpected(std::move(kept.error()));
          if (!*kept) continue;
        }
        answered_ = true;
        return std::optional<Record>(std::move(out));
      }
      // The null row is made in place first: a binding that could not be
      // made (memory ran out) leaves the left row in progress.
      const bool null_row = optional_ && !answered_;
      if (null_row) {
        for (const VariableSlot& name : null_variables_) name.bind(*current_, Value::null());
      }
      std::optional<Record> row = std::move(current_);
      // A moved-from optional still counts as holding a value, so it has to be emptied for the
      // next left row to be pulled.
      current_.reset();
      if (null_row) return row;
    }
    if (!current_) {
      if (left_ended_) return end_of_rows();
      RowResult left = pull(*left_);
      if (!left) return left;
      if (!left->has_value()) {
        left_ended_ = true;
        return left;
      }
      current_ = std::move(**left);
      looked_up_ = false;
    }
    // The right side is read once a left row is there: after whatever the
    // left side did to give it (the writes of the clauses before), and not
    // at all when the left side gives nothing.
    if (!built_) {
      if (auto built = build_right(pull); !built) return std::unexpected(std::move(built.error()));
    }
    auto hash = key_hash(left_keys_, *current_, store);
    if (!hash) return std::unexpected(std::move(hash.error()));
    // Dropped first, so that a row without a hash or without an entry does not go through the
    // previous row's candidates.
    candidates_ = nullptr;
    if (*hash) {
      auto found = table_.find(**hash);
      if (found != table_.end()) candidates_ = &found->second;
    }
    // Set only once the key has been worked out; before that, an error leaves the row to be looked
    // up again.
    looked_up_ = true;
    position_ = 0;
    answered_ = false;
  }
}

RowResult ValueHashJoinOperator::next(const GraphStore& store) { return pull_row(InputPull{store, nullptr, {}}); }

RowResult ValueHashJoinOperator::next_mut(GraphStore& store, std::string_view graph) {
  return pull_row(InputPull{store, &store, graph});
}

void ValueHashJoinOperator::reset() {
  deeper_reset(*left_);
  deeper_reset(*right_);
  built_ = false;
  left_ended_ = false;
  looked_up_ = false;
  right_count_ = 0;
  right_rows_.clear();
  table_.clear();
  current_.reset();
  // Points into table_, so it cannot outlive the clearing above.
  candidates_ = nullptr;
  position_ = 0;
  answered_ = false;
}

PlanDescription ValueHashJoinOperator::describe() const {
  // Each side's keys are listed together, so two pairs show as both left keys, an equals sign,
  // then both right keys.
  auto keys = [](const std::vector<Expression>& list) {
    std::string out;
    for (const Expression& e : list) {
      if (!out.empty()) out += ", ";
      out += plan_expression_text(e);
    }
    return out;
  };
  return plan_description(optional_ ? "OptionalValueHashJoin" : "ValueHashJoin",
                          keys(left_keys_) + " = " + keys(right_keys_), deeper_describe(*left_), deeper_describe(*right_));
}

}  // namespace kestravel
