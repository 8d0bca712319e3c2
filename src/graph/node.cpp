/*
 * Stores a node's labels and properties compactly and keeps their order while they change. Labels
 * sit in a small array that moves from inline space to the heap as it grows; properties share one
 * block, where key i belongs to value i. Text lookups binary search the keys, so edits shift
 * entries, and the bulk forms do so in one pass. The undo replay may leave holes and unsorted
 * entries, and settle() must run before ordinary edits or iteration resume. The record's methods
 * forward to these containers and stamp the update time.
 */
#include "graph/node.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include <absl/container/inlined_vector.h>

#include "graph/clock.h"

namespace kestravel {

// ----------------------------------------------------------------- labels

NodeLabels::NodeLabels(const NodeLabels& other) : inline_{} {
  // The count decides, not other's capacity: a list that grew to the heap and shrank back to two
  // ids is copied inline. cap_ must be set before data() is used below, since it selects the union
  // member.
  if (other.size_ > kInline) {
    heap_ = static_cast<Id*>(std::malloc(sizeof(Id) * other.size_));
    if (heap_ == nullptr) throw std::bad_alloc();
    cap_ = other.size_;
  }
  size_ = other.size_;
  std::memcpy(data(), other.data(), sizeof(Id) * size_);
}

// cap_ tells which union member is live, so only that one is copied. Zeroing other's cap_ gives up
// its claim to the heap array, which would otherwise be freed twice.
void NodeLabels::take(NodeLabels& other) noexcept {
  size_ = other.size_;
  cap_ = other.cap_;
  if (cap_ == 0) {
    std::memcpy(inline_, other.inline_, sizeof inline_);
  } else {
    heap_ = other.heap_;
  }
  other.size_ = 0;
  other.cap_ = 0;
}

NodeLabels::NodeLabels(NodeLabels&& other) noexcept { take(other); }

NodeLabels& NodeLabels::operator=(const NodeLabels& other) {
  if (this != &other) {
    // The copy is made first, so a failed allocation leaves this list as it was.
    NodeLabels copy(other);
    *this = std::move(copy);
  }
  return *this;
}

NodeLabels& NodeLabels::operator=(NodeLabels&& other) noexcept {
  if (this != &other) {
    // take() overwrites the union without freeing, so the old array has to go first.
    release();
    take(other);
  }
  return *this;
}

void NodeLabels::release() noexcept {
  if (cap_ != 0) std::free(heap_);
  cap_ = 0;
  size_ = 0;
}

bool NodeLabels::contains(Id id) const noexcept {
  const Id* d = data();
  return std::find(d, d + size_, id) != d + size_;
}

bool NodeLabels::contains(std::string_view text) const noexcept {
  const SymbolTable& symbols = label_symbols();
  for (Id id : ids()) {
    if (symbols.text(id) == text) return true;
  }
  return false;
}

namespace {
thread_local uint64_t label_moves = 0;
}  // namespace

uint64_t node_label_moves() noexcept { return label_moves; }

void NodeLabels::moved(size_t ids) noexcept { label_moves += ids; }

void NodeLabels::make_room(size_t more) {
  const uint32_t room = cap_ == 0 ? kInline : cap_;
  if (size_ + more <= room) return;
  // A full inline list of 2 asking for 1 more gets max(4, 3) = 4; asking for 5 more it gets 7.
  const uint32_t cap = static_cast<uint32_t>(std::max<size_t>(size_t{room} * 2, size_ + more));
  Id* grown = static_cast<Id*>(std::malloc(sizeof(Id) * cap));
  if (grown == nullptr) throw std::bad_alloc();
  // The ids are copied out before heap_ is written, because heap_ shares its bytes with inline_
  // and the assignment would overwrite them.
  std::memcpy(grown, data(), sizeof(Id) * size_);
  if (cap_ != 0) std::free(heap_);
  heap_ = grown;
  cap_ = cap;
}

bool NodeLabels::insert(Id id) {
  if (contains(id)) return false;
  make_room();
  data()[size_++] = id;
  return true;
}

bool NodeLabels::erase(Id id) noexcept {
  Id* d = data();
  Id* it = std::find(d, d + size_, id);
  if (it == d + size_) return false;
  std::memmove(it, it + 1, sizeof(Id) * static_cast<size_t>(d + size_ - it - 1));
  --size_;
  return true;
}

void NodeLabels::erase_positions(std::span<const uint32_t> positions) noexcept {
  if (positions.empty()) return;
  Id* d = data();
  // Ids before the first position stay put. With 5 ids and positions 1 and 3, the ids at 2 and 4
  // land at 1 and 2 and the size becomes 3. A position out of order would be stepped over and its
  // id kept, hence the assert.
  uint32_t kept = positions.front();
  size_t next = 0;
  for (uint32_t at = positions.front(); at < size_; ++at) {
    if (next < positions.size() && positions[next] == at) {
      ++next;
      continue;
    }
    d[kept++] = d[at];
  }
  assert(next == positions.size());
  moved(size_ - positions.front());
  size_ = kept;
}

std::vector<Label> NodeLabels::to_vector() const {
  std::vector<Label> out;
  out.reserve(size_);
  for (const std::string& text : *this) out.emplace_back(text);
  return out;
}

// ------------------------------------------------------------- properties

namespace {
thread_local uint64_t property_moves = 0;
}  // namespace

uint64_t node_property_moves() noexcept { return property_moves; }

NodeProperties::NodeProperties(const NodeProperties& other) {
  if (other.empty()) return;
  reserve(other.size_);
  std::memcpy(keys(), other.keys(), sizeof(Id) * other.size_);
  PropertyValue* to = vals();
  const PropertyValue* from = other.vals();
  for (uint32_t i = 0; i < other.size_; ++i) {
    new (to + i) PropertyValue(from[i]);
    size_ = i + 1;
  }
  loose_ = other.loose_;  // a copy of a map the replay left loose is as loose
}

NodeProperties& NodeProperties::operator=(const NodeProperties& other) {
  if (this != &other) {
    NodeProperties copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void NodeProperties::clear() noexcept {
  if (block_ == nullptr) return;
  PropertyValue* v = vals();
  for (uint32_t i = 0; i < size_; ++i) v[i].~PropertyValue();
  free_value_memory(block_);
  block_ = nullptr;
  size_ = 0;
  cap_ = 0;
}

void NodeProperties::regrow(uint32_t cap) {
  assert(cap >= size_ && settled());
  // cap_ is a 30-bit field, so a larger capacity would be cut off when stored.
  if (cap > kMaxCapacity) throw std::bad_alloc();
  const size_t bytes = values_offset(cap) + size_t{cap} * sizeof(PropertyValue);
  void* grown = allocate_value_memory(bytes);
  if (size_ != 0) std::memcpy(grown, keys(), sizeof(Id) * size_);
  // vals() still takes its offset from the old cap_, so the new place is worked out from the new
  // capacity. block_ and cap_ must change together at the end for the same reason.
  PropertyValue* to = reinterpret_cast<PropertyValue*>(static_cast<char*>(grown) + values_offset(cap));
  PropertyValue* from = vals();
  for (uint32_t i = 0; i < size_; ++i) {
    new (to + i) PropertyValue(std::move(from[i]));
    from[i].~PropertyValue();
  }
  free_value_memory(block_);
  block_ = grown;
  cap_ = cap;
}

void NodeProperties::reserve(size_t n) {
  if (n > kMaxCapacity) throw std::bad_alloc();
  if (n > cap_) regrow(static_cast<uint32_t>(n));
}

size_t NodeProperties::lower_bound(std::string_view key) const noexcept {
  assert((loose_ & kUnordered) == 0);
  const SymbolTable& symbols = key_symbols();
  const Id* k = keys();
  size_t lo = 0, hi = size_;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    // The mark is masked off so that a hole still sorts by its key's text. Among age, name and
    // zip, a search for city tests name, then age, and returns 1, the place where city would go.
    if (std::string_view(symbols.text(k[mid] & ~kHole)) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

const PropertyValue* NodeProperties::find(std::string_view key) const noexcept {
  const size_t at = lower_bound(key);
  // The search may stop at a larger key or at a hole. The hole test comes before the text lookup
  // because a marked id is not an id of the symbol table.
  if (at == size_ || (keys()[at] & kHole) != 0 || key_symbols().text(keys()[at]) != key) return nullptr;
  return vals() + at;
}

std::optional<NodeProperties::Id> NodeProperties::key_id(std::string_view key) const noexcept {
  const size_t at = lower_bound(key);
  if (at == size_ || (keys()[at] & kHole) != 0 || key_symbols().text(keys()[at]) != key) return std::nullopt;
  return keys()[at];
}

const PropertyValue* NodeProperties::find(Id key) const noexcept {
  // A few keys are compared as ids, in any state (a hole's id is marked);
  // more are searched by text.
  if (size_ <= kScanIds) {
    const Id* k = keys();
    for (uint32_t i = 0; i < size_; ++i) {
      if (k[i] == key) return vals() + i;
    }
    return nullptr;
  }
  const size_t at = lower_bound(key_symbols().text(key));
  return at != size_ && keys()[at] == key ? vals() + at : nullptr;
}

std::optional<PropertyValue> NodeProperties::set(std::string_view key, PropertyValue value) {
  // No id is passed, so set_at interns the key only when it has to add an entry.
  return set_at(lower_bound(key), key, std::nullopt, std::move(value));
}

std::optional<PropertyValue> NodeProperties::set(Id key, PropertyValue value) {
  const std::string& text = key_symbols().text(key);
  return set_at(lower_bound(text), text, key, std::move(value));
}

void NodeProperties::append(Id key, PropertyValue value) {
  // With no search, the order is in the caller's hands: a key out of order would make later binary
  // searches miss entries.
  assert(size_ == 0 || key_symbols().text(keys()[size_ - 1]) < key_symbols().text(key));
  grow_for_one();
  const uint32_t n = size_;
  keys()[n] = key;
  new (vals() + n) PropertyValue(std::move(value));
  size_ = n + 1;
}

std::optional<PropertyValue> NodeProperties::set_at(size_t at, std::string_view key, std::optional<Id> known,
                                                    PropertyValue value) {
  if (at < size_ && key_symbols().text(keys()[at]) == key) {
    PropertyValue& slot = vals()[at];
    std::optional<PropertyValue> previous(std::move(slot));
    slot = std::move(value);
    return previous;
  }
  // Interning and growing come before any entry moves, and the pointers are read after growing
  // because it may replace the block.
  const Id id = known ? *known : key_symbols().intern(key);
  grow_for_one();
  const uint32_t n = size_;
  Id* k = keys();
  PropertyValue* v = vals();
  std::memmove(k + at + 1, k + at, sizeof(Id) * (n - at));
  if (at < n) {
    property_moves += n - at;
    // Slot n is raw memory, so the last value is move-constructed there and the others are
    // move-assigned from the back. Inserting at 1 among 3 entries moves 2 to 3 and 1 to 2, for 2
    // counted moves.
    new (v + n) PropertyValue(std::move(v[n - 1]));
    for (size_t i = n - 1; i > at; --i) v[i] = std::move(v[i - 1]);
    v[at] = std::move(value);
  } else {
    new (v + n) PropertyValue(std::move(value));
  }
  k[at] = id;
  size_ = n + 1;
  return std::nullopt;
}

std::optional<PropertyValue> NodeProperties::erase(std::string_view key, bool keep_room) {
  const size_t at = lower_bound(key);
  const uint32_t n = size_;
  Id* k = keys();
  if (at == n || key_symbols().text(k[at]) != key) return std::nullopt;
  PropertyValue* v = vals();
  std::optional<PropertyValue> removed(std::move(v[at]));
  for (size_t i = at; i + 1 < n; ++i) v[i] = std::move(v[i + 1]);
  // The last slot now holds a moved-from value, which still needs its destructor.
  v[n - 1].~PropertyValue();
  std::memmove(k + at, k + at + 1, sizeof(Id) * (n - at - 1));
  if (at + 1 < n) property_moves += n - at - 1;
  size_ = n - 1;
  if (size_ == 0 && !keep_room) clear();
  return removed;
}

void NodeProperties::erase_many(std::span<const Id> keys, std::span<PropertyValue> removed, bool keep_room) {
  assert(removed.size() == keys.size());
  if (keys.empty()) return;
  // The entries' places with the keys' order, by place.
  absl::InlinedVector<std::pair<uint32_t, uint32_t>, 4> at;
  at.reserve(keys.size());
  const SymbolTable& symbols = key_symbols();
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t p = lower_bound(symbols.text(keys[i]));
    assert(p < size_ && this->keys()[p] == keys[i]);
    // Each place is paired with the key's index, so that after sorting by place the value still
    // reaches the caller's matching slot.
    at.emplace_back(static_cast<uint32_t>(p), static_cast<uint32_t>(i));
  }
  std::sort(at.begin(), at.end());
  assert(std::adjacent_find(at.begin(), at.end(), [](auto a, auto b) { return a.first == b.first; }) == at.end());
  // One pass: each kept entry after the first removed one moves down once.
  const uint32_t n = size_;
  Id* k = this->keys();
  PropertyValue* v = vals();
  size_t next = 0;
  uint32_t to = at[0].first;
  for (uint32_t from = at[0].first; from < n; ++from) {
    // With 5 entries and places 1 and 3 going, 2 moves to 1 and 4 to 2; to ends at 3, two moves
    // are counted, and slots 3 and 4 are destroyed.
    if (next < at.size() && at[next].first == from) {
      removed[at[next].second] = std::move(v[from]);
      ++next;
      continue;
    }
    k[to] = k[from];
    v[to] = std::move(v[from]);
    ++to;
  }
  property_moves += to - at[0].first;
  for (uint32_t i = to; i < n; ++i) v[i].~PropertyValue();
  size_ = to;
  if (size_ == 0 && !keep_room) clear();
}

void NodeProperties::set_many(std::span<const Id> keys, std::span<PropertyValue> values,
                              std::span<std::optional<PropertyValue>> previous) {
  assert(keys.size() == values.size() && keys.size() == previous.size() && settled());
  const SymbolTable& symbols = key_symbols();
  assert(std::adjacent_find(keys.begin(), keys.end(), [&](Id a, Id b) {
           return symbols.text(a) >= symbols.text(b);
         }) == keys.end());
  if (keys.size() == 1) {
    previous[0] = set(keys[0], std::move(values[0]));
    return;
  }
  size_t added = 0;
  for (Id key : keys) added += find(key) == nullptr ? 1 : 0;
  reserve(size_t{size_} + added);
  // Nothing fails from here on. One pass from the end: each entry after the
  // first new key moves up once, past the new keys that sort before it.
  const uint32_t n = size_;
  Id* k = this->keys();
  PropertyValue* v = vals();
  // Slots past the old end are raw memory; empty values there let the pass below use plain move
  // assignment for every place.
  for (uint32_t i = n; i < n + added; ++i) new (v + i) PropertyValue();
  size_ = n + static_cast<uint32_t>(added);
  size_t old_left = n;  // entries [0, old_left) not yet placed
  size_t to = size_;    // the places [to, size_) are final
  // Holding b and d and setting a, b and c adds 2 places. For c, d moves from 1 to 3 and c takes
  // 2; for b, the old value goes to previous and b takes 1; a takes 0. The gap between to and
  // old_left is the number of new keys still to place, so no unplaced entry is overwritten.
  for (size_t j = keys.size(); j-- > 0;) {
    const std::string& text = symbols.text(keys[j]);
    while (old_left > 0 && symbols.text(k[old_left - 1]) > text) {
      --old_left;
      --to;
      // Equal positions mean no new key is left to place below, so the entry already sits where it
      // belongs.
      if (to != old_left) {
        k[to] = k[old_left];
        v[to] = std::move(v[old_left]);
        ++property_moves;
      }
    }
    --to;
    if (old_left > 0 && k[old_left - 1] == keys[j]) {
      --old_left;
      // Moved out before the write below, which may hit this very slot.
      previous[j] = std::move(v[old_left]);
    } else {
      previous[j].reset();
    }
    k[to] = keys[j];
    v[to] = std::move(values[j]);
  }
  assert(to == old_left);
}

bool NodeProperties::take_in_place(Id key) noexcept {
  assert((key & kHole) == 0);
  const size_t at = lower_bound(key_symbols().text(key));
  if (at == size_ || keys()[at] != key) return false;
  // The key stays, marked, so that the entries stay in key order.
  keys()[at] = key | kHole;
  // The old value is released, but the slot keeps a live object that later moves and destructors
  // can handle. size_ still counts the hole.
  vals()[at] = PropertyValue();
  loose_ |= kHoles;
  return true;
}

bool NodeProperties::fill_in_place(Id key, PropertyValue& value) noexcept {
  assert((key & kHole) == 0);
  const size_t at = lower_bound(key_symbols().text(key));
  // Only the marked id matches, so a live entry is not overwritten, and value is moved from only
  // on success. kHoles stays set until drop_holes runs, even if this was the last hole.
  if (at == size_ || keys()[at] != (key | kHole)) return false;
  keys()[at] = key;
  vals()[at] = std::move(value);
  return true;
}

void NodeProperties::append_loose(Id key, PropertyValue value) noexcept {
  // The holes go first: the room kept holds the entries the map had, not
  // those and the holes.
  drop_holes();
  assert(size_ < cap_);
  const SymbolTable& symbols = key_symbols();
  // Comparing with the last entry is enough because the flag stays set once raised: after a and c,
  // adding b sets it, and adding d leaves it set.
  if (size_ != 0 && symbols.text(keys()[size_ - 1]) >= symbols.text(key)) loose_ |= kUnordered;
  keys()[size_] = key;
  new (vals() + size_) PropertyValue(std::move(value));
  ++size_;
}

void NodeProperties::settle() noexcept {
  // Holes go first, since the sort looks up texts by ids without masking the mark.
  drop_holes();
  restore_order();
}

void NodeProperties::drop_holes() noexcept {
  if ((loose_ & kHoles) == 0) return;
  Id* k = keys();
  PropertyValue* v = vals();
  uint32_t to = 0;
  for (uint32_t from = 0; from < size_; ++from) {
    if ((k[from] & kHole) != 0) continue;
    if (to != from) {
      k[to] = k[from];
      v[to] = std::move(v[from]);
      ++property_moves;
    }
    ++to;
  }
  for (uint32_t i = to; i < size_; ++i) v[i].~PropertyValue();
  size_ = to;
  loose_ &= ~kHoles;
}

void NodeProperties::restore_order() noexcept {
  if ((loose_ & kUnordered) == 0) return;
  // A heap sort: in place, with nothing allocated.
  Id* k = keys();
  PropertyValue* v = vals();
  const SymbolTable& symbols = key_symbols();
  auto less = [&](size_t a, size_t b) { return symbols.text(k[a]) < symbols.text(k[b]); };
  auto swap = [&](size_t a, size_t b) {
    std::swap(k[a], k[b]);
    std::swap(v[a], v[b]);
    ++property_moves;
  };
  auto sift_down = [&](size_t root, size_t end) {
    for (size_t child = 2 * root + 1; child < end; child = 2 * root + 1) {
      if (child + 1 < end && less(child, child + 1)) ++child;
      if (!less(root, child)) return;
      swap(root, child);
      root = child;
    }
  };
  // The first loop builds a heap with the largest text at the root; the second swaps the root to
  // the end and repairs the rest. From b, c, a the build gives c, b, a; the swap a, b, c; the
  // repair b, a, c; and the last swap a, b, c.
  for (size_t i = size_ / 2; i-- > 0;) sift_down(i, size_);
  for (size_t end = size_; end-- > 1;) {
    swap(0, end);
    sift_down(0, end);
  }
  loose_ &= ~kUnordered;
}

PropertyMap NodeProperties::to_map() const {
  PropertyMap out;
  out.reserve(size());
  for (const auto& [key, value] : *this) out.emplace(key, value);
  return out;
}

// ----------------------------------------------------------------- record

Node::Node(NodeId node_id) : id(node_id), created_at(now_millis()), updated_at(created_at) {}

Node::Node(NodeId node_id, Label label) : Node(node_id) {
  labels_.insert(label_symbols().intern(label.name));
}

std::optional<PropertyValue> Node::set_property(std::string_view key, PropertyValue value) {
  updated_at = now_millis();
  return properties_.set(key, std::move(value));
}

std::optional<PropertyValue> Node::remove_property(std::string_view key) {
  std::optional<PropertyValue> removed = properties_.erase(key);
  if (removed) updated_at = now_millis();
  return removed;
}

bool Node::add_label(const Label& label) {
  updated_at = now_millis();
  return labels_.insert(label_symbols().intern(label.name));
}

bool Node::remove_label(std::string_view label) {
  // Comparing texts avoids interning a label that is only asked about. The return right after the
  // erase matters, because the span being walked still has the old length.
  for (NodeLabels::Id id : labels_.ids()) {
    if (label_symbols().text(id) == label) {
      labels_.erase(id);
      updated_at = now_millis();
      return true;
    }
  }
  return false;
}

std::string Node::fmt_debug() const {
  std::string out = "Node { id: " + id.to_string() + ", version: " + std::to_string(version) + ", labels: {";
  bool first = true;
  // Labels print in stored order and properties in key text order, so two nodes with the same
  // labels may print them differently.
  for (const std::string& l : labels_) {
    if (!first) out += ", ";
    first = false;
    out += "Label(" + debug_quote(l) + ")";
  }
  out += "}, properties: {";
  first = true;
  for (const auto& [key, value] : properties_) {
    if (!first) out += ", ";
    first = false;
    out += debug_quote(key) + ": " + value.fmt_debug();
  }
  out += "}, created_at: " + std::to_string(created_at) + ", updated_at: " + std::to_string(updated_at) + " }";
  return out;
}

}  // namespace kestravel
