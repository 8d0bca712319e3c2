/*
 * Keeps ordered indexes from property values to node ids, one per label and property, with
 * separate indexes for unique constraints that receive the same writes. An index splits its keys
 * between a map for Integers and a tree for other kinds, and readers see them merged into one
 * order. The ids under a key sit in one word, then a short list, then a hash set as they grow. A
 * removal may leave its key in place but empty; empty_keys_ counts such keys until sweep() takes
 * them. When both manager locks are held together, constraints_mutex_ is taken before
 * indexes_mutex_.
 */
#include "index/manager.h"
#include "index/schema_epoch.h"

#include <absl/hash/hash.h>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <tuple>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

namespace kestravel {

// ---------------------------------------------------------------------------
// Key order

namespace {

// Comparison groups of index keys. Integer and Float share one group; every
// other kind is a group of its own, ranked as PropertyValue::cmp ranks kinds.
enum class Group : uint8_t {
  // These numbers are the sort order itself: the key order and Probe::place() compare groups with
  // <. Probe::first() and Probe::last() also count on Null being the lowest and Duration the
  // highest.
  Null = 0,
  Boolean = 1,
  Number = 2,
  String = 3,
  DateTime = 4,
  Array = 5,
  Map = 6,
  Vector = 7,
  Duration = 8,
};

Group group_of(const PropertyValue& v) {
  switch (v.kind()) {
    case PropertyKind::Null:
      return Group::Null;
    case PropertyKind::Boolean:
      return Group::Boolean;
    case PropertyKind::Integer:
    case PropertyKind::Float:
      return Group::Number;
    case PropertyKind::String:
      return Group::String;
    case PropertyKind::DateTime:
      return Group::DateTime;
    case PropertyKind::Array:
      return Group::Array;
    case PropertyKind::Map:
      return Group::Map;
    case PropertyKind::Vector:
      return Group::Vector;
    case PropertyKind::Duration:
      return Group::Duration;
  }
  // A kind outside the cases above would sort among the Nulls.
  return Group::Null;
}

bool is_nan(const PropertyValue& v) { return v.is_float() && std::isnan(v.as_float()); }

int sign(std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

// Numeric comparison of two numbers: by exact value (compare_numbers), a
// NaN above every number and NaNs equal to each other.
int cmp_numeric(const PropertyValue& a, const PropertyValue& b) {
  bool an = is_nan(a), bn = is_nan(b);
  // NaNs are settled before compare_numbers, because an unordered result is neither below nor
  // above 0 and the last line would turn it into "equal".
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  std::partial_ordering c = compare_numbers(a, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Comparison within one group, without the tie-break that keeps numerically
// equal keys apart: this is the equality of lookups and range bounds.
int cmp_loose(const PropertyValue& a, const PropertyValue& b) {
  // Only the group of a is looked at, so the caller must have checked that both keys share it.
  // Integer 5 and Float 5.0 give 0 here, though IndexKeyLess keeps them as two keys.
  if (group_of(a) == Group::Number) return cmp_numeric(a, b);
  return sign(PropertyValue::cmp(a, b));
}

}  // namespace

// A position between keys, used as a search bound. Before(5) lies in front of both Integer 5 and
// Float 5.0 and after(5) lies behind both, so the keys between the two probes are exactly those
// numerically equal to 5.
struct IndexKeyLess::Probe {
  enum class Pos : uint8_t { GroupStart, Before, After, GroupEnd };
  Group group;
  Pos pos;
  // Not owned: the value must outlive the probe.
  const PropertyValue* value = nullptr;  // for Before and After

  static Probe before(const PropertyValue& v) { return {group_of(v), Pos::Before, &v}; }
  static Probe after(const PropertyValue& v) { return {group_of(v), Pos::After, &v}; }
  static Probe start(Group g) { return {g, Pos::GroupStart, nullptr}; }
  static Probe end(Group g) { return {g, Pos::GroupEnd, nullptr}; }

  // Where a key lies relative to the probe: -1 before it, 1 after it. A
  // probe never equals a key.
  int place(const PropertyValue& key) const {
    // Gives the answer the general path below would give. With probe value 7, key 6 gives -1 and
    // key 8 gives 1; key 7 gives 1 for a Before probe and -1 for an After probe.
    if (value != nullptr && key.is_integer() && value->is_integer()) {  // the common case, first
      const int64_t k = key.as_integer(), v = value->as_integer();
      if (k != v) return k < v ? -1 : 1;
      return pos == Pos::Before ? 1 : -1;
    }
    Group g = group_of(key);
    if (g != group) return g < group ? -1 : 1;
    switch (pos) {
      case Pos::GroupStart:
        return 1;
      case Pos::GroupEnd:
        return -1;
      case Pos::Before:
      case Pos::After: {
        // The loose comparison puts all numerically equal keys on the same side of the probe,
        // whatever their kind.
        int c = cmp_loose(key, *value);
        if (c != 0) return c;
        return pos == Pos::Before ? 1 : -1;
      }
    }
    return 1;
  }
  // place() of the Integer key k.
  int place_integer(int64_t k) const {
    // Spares building a PropertyValue for each step of a search by an Integer probe. Group edges
    // and values of other kinds go through place().
    if (value != nullptr && value->is_integer()) {
      const int64_t v = value->as_integer();
      if (k != v) return k < v ? -1 : 1;
      return pos == Pos::Before ? 1 : -1;
    }
    return place(PropertyValue(k));
  }
  // Before every key / after every key.
  static Probe first() { return start(Group::Null); }
  static Probe last() { return end(Group::Duration); }
};

// The strict order of stored keys: group first, then value, then kind. Unlike cmp_loose it keeps
// an Integer and a Float of equal value apart, so both can be keys at once.
bool IndexKeyLess::operator()(const PropertyValue& a, const PropertyValue& b) const {
  if (a.is_integer() && b.is_integer()) return a.as_integer() < b.as_integer();  // the common case, first
  Group ga = group_of(a), gb = group_of(b);
  if (ga != gb) return ga < gb;
  if (ga == Group::Number) {
    int c = cmp_numeric(a, b);
    if (c != 0) return c < 0;
    // Of two equal numbers the Integer comes first, so 5 sorts directly before 5.0.
    if (a.kind() != b.kind()) return a.is_integer();
    return PropertyValue::cmp(a, b) < 0;  // floats: -0.0 is 0.0, NaNs by bits
  }
  return PropertyValue::cmp(a, b) < 0;
}

// With the overload below, this lets an ordered search take a probe in place of a key. As place()
// never gives 0, a key and a probe are never equivalent, and lower_bound(probe) finds the first
// key behind the probe.
bool IndexKeyLess::operator()(const PropertyValue& a, const Probe& b) const {
  return b.place(a) < 0;
}

bool IndexKeyLess::operator()(const Probe& a, const PropertyValue& b) const {
  return a.place(b) > 0;
}

// ---------------------------------------------------------------------------
// IndexNodeSet

IndexNodeSet::Listed* IndexNodeSet::Listed::make(uint32_t room) {
  // The ids follow the header in the same block, so the header's size has to leave the first
  // NodeId aligned. Room for 4 ids takes sizeof(Listed) plus 4 * sizeof(NodeId) bytes.
  static_assert(alignof(Listed) <= alignof(NodeId) && sizeof(Listed) % alignof(NodeId) == 0);
  void* block = ::operator new(sizeof(Listed) + room * sizeof(NodeId));
  // The size starts at 0 and the id slots are unwritten: only the first size slots may be read.
  return new (block) Listed{0, room};
}

// Pairs with the plain operator new in make() and runs no destructors.
void IndexNodeSet::Listed::free(Listed* list) noexcept { ::operator delete(list); }

// The word_ is 0 for an empty set, or holds one id in place, or points to a list or a hash set. A
// list or hash set may itself be empty after an erase that kept its room.
size_t IndexNodeSet::count() const noexcept {
  if (const Listed* list = listed()) return list->size;
  if (const Hashed* set = hashed()) return set->size();
  return word_ != 0 ? 1 : 0;
}

// Leaves word_ pointing at freed memory, so a caller that goes on using the set must overwrite it,
// as settle() does.
void IndexNodeSet::release() noexcept {
  if (Listed* list = listed()) {
    Listed::free(list);
  } else if (Hashed* set = hashed()) {
    delete set;
  }
}

bool IndexNodeSet::insert(NodeId node) {
  // A single id is stored inside word_, which must also tell the forms apart, and a word of 0
  // means empty. That is why an id can be neither 0 nor use the top bit.
  assert(node.value != 0 && node.value < (uint64_t{1} << 63));
  if (Listed* list = listed()) {
    NodeId* ids = list->ids();
    // A duplicate returns false, which insert_locked relies on to keep its counts right. The
    // linear search stays short because a list never exceeds kListedMost ids.
    if (std::find(ids, ids + list->size, node) != ids + list->size) return false;
    if (list->size == list->room) {
      grow_listed(node);
      return true;
    }
    ids[list->size++] = node;
    assert(list->size <= list->room && list->room <= kListedMost);
    return true;
  }
  if (Hashed* set = hashed()) {
    // Room first (for a node already there too: one probe, not two).
    kept_room::make_room(*set, set->size() + 1);
    const bool added = set->insert(node).second;
    assert(kept_room::fits(set->capacity(), set->size()));
    return added;
  }
  if (word_ == 0) {
    word_ = one_word(node);
    return true;
  }
  if (one() == node) return false;
  // The second id moves both into a list with room for exactly two. If the allocation throws,
  // word_ still holds the first id.
  Listed* list = Listed::make(2);
  list->ids()[0] = one();
  list->ids()[1] = node;
  list->size = 2;
  word_ = reinterpret_cast<uintptr_t>(list);
  assert(listed() == list);
  return true;
}

// Needs a full list that does not contain the node yet; insert() has checked both.
void IndexNodeSet::grow_listed(NodeId node) {
  Listed* list = listed();
  assert(list != nullptr && list->size == list->room);
  const NodeId* ids = list->ids();
  if (list->room < kListedMost) {
    // Room doubles up to the limit: a full list of 2 moves to one of 4, unless kListedMost is
    // smaller. The old list is freed only after the copy, so a failed allocation leaves the set as
    // it was.
    Listed* longer = Listed::make(std::min(2 * list->room, kListedMost));
    std::copy(ids, ids + list->size, longer->ids());
    longer->ids()[list->size] = node;
    longer->size = list->size + 1;
    Listed::free(list);
    word_ = reinterpret_cast<uintptr_t>(longer);
    return;
  }
  // The unique_ptr owns the new set until word_ takes it over, so a throw while filling it frees
  // it and leaves the list in use.
  auto set = std::make_unique<Hashed>();
  kept_room::make_room(*set, size_t{list->size} + 1);
  set->insert(ids, ids + list->size);
  set->insert(node);
  Listed::free(list);
  // The alignment leaves the kHashed bit clear in every Hashed address, so the bit can mark the
  // word as a hash set.
  static_assert(alignof(Hashed) > kHashed);
  word_ = reinterpret_cast<uintptr_t>(set.release()) | kHashed;
  assert(hashed() != nullptr);
}

bool IndexNodeSet::erase(NodeId node, bool keep_room) {
  if (Listed* list = listed()) {
    NodeId* ids = list->ids();
    // The last id fills the gap, so a list keeps no order: erasing 4 from 4, 7, 9 leaves 9, 7.
    NodeId* at = std::find(ids, ids + list->size, node);
    if (at == ids + list->size) return false;
    *at = ids[--list->size];
  } else if (Hashed* set = hashed()) {
    if (set->erase(node) == 0) return false;
  } else {
    // A single id in place owns no memory, so keep_room makes no difference to it.
    if (word_ == 0 || one() != node) return false;
    word_ = 0;
    return true;
  }
  // With keep_room the list or hash set stays allocated even when it becomes empty; a later
  // settle() gives the memory back.
  if (!keep_room) settle();
  return true;
}

void IndexNodeSet::settle() noexcept {
  // Works only on a list or hash set with at most one id; larger ones keep their form, even if
  // they have shrunk.
  if (word_ == 0 || holds_one() || count() > 1) return;
  uintptr_t in_place = 0;
  // The remaining id is read out before release() frees the memory it lies in. With none left,
  // in_place stays 0, the empty word.
  if (const Listed* list = listed(); list != nullptr && list->size == 1) in_place = one_word(list->ids()[0]);
  if (const Hashed* set = hashed(); set != nullptr && set->size() == 1) in_place = one_word(*set->begin());
  release();
  word_ = in_place;
}

bool IndexNodeSet::contains(NodeId node) const {
  if (const Listed* list = listed()) {
    const NodeId* ids = list->ids();
    return std::find(ids, ids + list->size, node) != ids + list->size;
  }
  if (const Hashed* set = hashed()) return set->contains(node);
  return word_ != 0 && one() == node;
}

bool IndexNodeSet::holds_only(NodeId node) const {
  // An empty word gives false too, since the word of a valid id is not 0.
  if (word_ == 0 || holds_one()) return word_ == one_word(node);
  return count() == 1 && contains(node);
}

bool IndexNodeSet::empty() const noexcept { return word_ == 0 || (!holds_one() && count() == 0); }

void IndexNodeSet::append_to(std::vector<NodeId>& out) const {
  if (const Listed* list = listed()) {
    out.insert(out.end(), list->ids(), list->ids() + list->size);
  } else if (const Hashed* set = hashed()) {
    out.insert(out.end(), set->begin(), set->end());
  } else if (word_ != 0) {
    out.push_back(one());
  }
}

// ---------------------------------------------------------------------------
// PropertyIndex

template <typename F>
void PropertyIndex::for_each_key(const IndexKeyLess::Probe& start, const IndexKeyLess::Probe& end, F&& f) const {
  // Both containers are sorted, so a merge yields one key order. No lock is taken here: the caller
  // must hold mutex_ for the whole walk, as f is given references into the index.
  auto other = map_.lower_bound(start);
  auto integer = integers_.lower_bound(start, [](int64_t k, const IndexKeyLess::Probe& p) {
    return p.place_integer(k) < 0;
  });
  const IndexKeyLess less;
  while (true) {
    // Each side counts as finished at its first key that lies behind the end probe.
    const bool more_other = other != map_.end() && end.place(other->first) < 0;
    const bool more_integers = integer != integers_.end() && end.place_integer(integer.key()) < 0;
    if (!more_other && !more_integers) return;
    // Keys kept empty (see remove) are none to a reader.
    if (more_integers && (!more_other || less(PropertyValue(integer.key()), other->first))) {
      // The key passed for an Integer is a temporary, so f must copy it to keep it beyond the
      // call.
      if (!integer.nodes().empty()) f(PropertyValue(integer.key()), integer.nodes());
      ++integer;
    } else {
      if (!other->second.empty()) f(other->first, other->second);
      ++other;
    }
  }
}

void PropertyIndex::insert(PropertyValue value, NodeId node) {
  std::unique_lock lock(mutex_);
  insert_locked(std::move(value), node);
}

void PropertyIndex::insert_many(std::span<const IndexEntry> entries) {
  std::unique_lock lock(mutex_);
  // Each value is copied into the parameter of insert_locked, so the caller's values stay intact.
  for (const IndexEntry& e : entries) insert_locked(*e.value, e.node);
}

void PropertyIndex::insert_locked(PropertyValue value, NodeId node) {
  // A key kept empty (see remove) counts again once it holds a node.
  auto add = [&](NodeSet& nodes, PropertyKind kind) {
    const bool was_empty = nodes.empty();
    // A node already under this key changes no count.
    if (!nodes.insert(node)) return;
    ++entries_;
    if (was_empty) {
      --empty_keys_;
      ++kind_keys_[static_cast<size_t>(kind)];
    }
  };
  if (value.is_integer()) {
    // A key above every Integer held (ascending ids, as a load gives them)
    // takes its place at the end without a search.
    const auto [it, fresh] = integers_.try_emplace(value.as_integer());
    // A new key starts out counted as empty, so add() can treat it just like one kept empty. For
    // the first node empty_keys_ goes from 0 to 1 and back to 0, and the key is then counted under
    // its kind.
    if (fresh) ++empty_keys_;
    add(integers_.nodes(it), PropertyKind::Integer);
    return;
  }
  // One search: the key's place, where a new key goes. A key above every
  // key held takes its place at the end without a search.
  const IndexKeyLess& less = map_.key_comp();
  auto it = map_.end();
  // The check for an empty map must come first, since std::prev(end()) needs an element. When the
  // last key is below the value, end() remains both the place and the hint.
  if (map_.empty() || !less(std::prev(it)->first, value)) it = map_.lower_bound(value);
  // The search gives the first key not below the value; if the value is below that key, the key is
  // new, otherwise the two are equal.
  if (it == map_.end() || less(value, it->first)) {
    it = map_.try_emplace(it, std::move(value));
    ++empty_keys_;
  } else {
    assert(!less(it->first, value));
  }
  // The kind is read from the stored key because value may have been moved from.
  add(it->second, it->first.kind());
}

// Call this after the node has left the set. It moves an emptied key from its kind's count to
// empty_keys_; a caller that then erases the entry must lower empty_keys_ itself.
void PropertyIndex::count_removal(const PropertyValue& key, const NodeSet& nodes) {
  --entries_;
  if (!nodes.empty()) return;
  --kind_keys_[static_cast<size_t>(key.kind())];
  ++empty_keys_;
}

void PropertyIndex::remove(const PropertyValue& value, NodeId node, Removal removal) {
  std::unique_lock lock(mutex_);
  // Keep and Replay leave the set's memory allocated, so a node put back finds the room it left.
  const bool keep_room = removal != Removal::Free;
  // Whether the entry stays when its set is left empty (a Keep removal
  // lists it first, the one step that may fail).
  auto stays = [&](const NodeSet& nodes) {
    switch (removal) {
      case Removal::Free:
        return false;
      case Removal::Replay:
        // The replay puts values back once it ends, into keys it may have
        // emptied meanwhile: sweep() takes those left empty.
        return true;
      case Removal::Keep:
        break;
    }
    // Only a removal that will empty the set needs listing; while other nodes remain, the key
    // stays anyway.
    if (nodes.holds_only(node)) {
      // Copied before it goes in: the tree builds what it is given in a
      // slot already counted, so only a move (which cannot fail) goes
      // there.
      PropertyValue key(value);
      kept_keys_.insert(std::move(key));
    }
    return true;
  };
  if (value.is_integer()) {
    auto it = integers_.find(value.as_integer());
    if (it == integers_.end()) return;
    NodeSet& nodes = integers_.nodes(it);
    // An unknown key or node returns before anything is listed or counted.
    if (!nodes.contains(node)) return;
    // Asked before the erase, because holds_only() must still see the node, and because a failure
    // to list the key then leaves the index unchanged.
    const bool keep = stays(nodes);
    nodes.erase(node, keep_room);
    count_removal(value, nodes);
    if (nodes.empty() && !keep) {
      // Takes back what count_removal() has just added, as the empty key now leaves the index
      // altogether.
      --empty_keys_;
      integers_.erase(it);
    }
    return;
  }
  // Matches the exact key: removing from Float 5.0 does not touch Integer 5.
  auto it = map_.find(value);
  if (it == map_.end() || !it->second.contains(node)) return;
  const bool keep = stays(it->second);
  it->second.erase(node, keep_room);
  count_removal(it->first, it->second);
  if (it->second.empty() && !keep) {
    --empty_keys_;
    map_.erase(it);
  }
}

// Runs in two passes: first the keys listed by Keep removals, then, if empty keys remain, a walk
// over everything. A listed key that has gained nodes again is only settled and stays.
void PropertyIndex::sweep() noexcept {
  std::unique_lock lock(mutex_);
  for (const PropertyValue& value : kept_keys_) {
    if (value.is_integer()) {
      auto it = integers_.find(value.as_integer());
      // A listed key may already be gone, for instance through a later Free removal.
      if (it == integers_.end()) continue;
      NodeSet& nodes = integers_.nodes(it);
      nodes.settle();
      if (nodes.empty()) {
        --empty_keys_;
        integers_.erase(it);
      }
      continue;
    }
    auto it = map_.find(value);
    if (it == map_.end()) continue;
    it->second.settle();
    if (it->second.empty()) {
      --empty_keys_;
      map_.erase(it);
    }
  }
  kept_keys_.clear();
  // At 0 the listed keys accounted for all the empty ones, and the walk is skipped.
  if (empty_keys_ == 0) return;
  // Keys a replay left empty without listing them: found by a walk over
  // the index (a rollback's cost alone).
  for (auto it = integers_.begin(); empty_keys_ != 0 && it != integers_.end();) {
    if (!integers_.nodes(it).empty()) {
      ++it;
      continue;
    }
    // The key is copied because the erase ends the use of this iterator. The search by the erased
    // key then lands on the next higher one.
    const int64_t key = it.key();
    --empty_keys_;
    integers_.erase(it);
    it = integers_.lower_bound(key);
  }
  for (auto it = map_.begin(); empty_keys_ != 0 && it != map_.end();) {
    if (it->second.empty()) {
      --empty_keys_;
      it = map_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::vector<NodeId>> PropertyIndex::lookup(const PropertyValue& value) const {
  std::vector<NodeId> ids;
  if (!lookup_into(value, ids)) return std::nullopt;
  return ids;
}

// Appends to whatever out already holds and returns whether anything was added. The flag same_kind
// is written only on a hit, and is true if all ids found came from keys of the value's own kind.
bool PropertyIndex::Reader::lookup_into(const PropertyValue& value, std::vector<NodeId>& out,
                                        bool* same_kind) const {
  // Null and NaN equal nothing in a lookup, even though both can be stored as keys.
  if (value.is_null() || is_nan(value)) return false;
  const Map& map = index_.map_;
  const IntegerMap& integers = index_.integers_;
  const size_t before = out.size();
  if (value.is_integer()) {
    // The common probe: the keys equal to an Integer are that Integer, in
    // the map of Integer keys, and the Floats of its value, which the
    // tree of other keys holds only when it holds Floats at all.
    const int64_t v = value.as_integer();
    if (!integers.empty()) {
      // The last spot serves as a hint for the next search, so this const call still changes the
      // Reader's state.
      const IntegerMap::Spot spot = integers.spot_of(v, last_);
      last_ = spot;
      if (auto it = integers.find_at(spot, v); it != integers.end()) it.nodes().append_to(out);
    }
    bool floats = false;
    if (holds_kind(PropertyKind::Float)) {
      // For Integer 5 the search starts at the first key not below 5, takes Float 5.0 and stops at
      // 5.5 or at the first key that is no Float.
      for (auto f = map.lower_bound(IndexKeyLess::Probe::before(value));
           f != map.end() && f->first.is_float() && cmp_numeric(f->first, value) == 0; ++f) {
        f->second.append_to(out);
        // A Float key kept empty adds no ids and so must not count as another kind.
        floats = floats || !f->second.empty();
      }
    }
    if (same_kind != nullptr && out.size() != before) *same_kind = !floats;
    return out.size() != before;
  }
  using Probe = IndexKeyLess::Probe;
  bool other_kind = false;
  // A lookup of Float 5.0 also yields the nodes of Integer 5, and then other_kind becomes true.
  index_.for_each_key(Probe::before(value), Probe::after(value), [&](const PropertyValue& key, const NodeSet& nodes) {
    nodes.append_to(out);
    other_kind = other_kind || key.kind() != value.kind();
  });
  if (same_kind != nullptr && out.size() != before) *same_kind = !other_kind;
  return out.size() != before;
}

void PropertyIndex::Reader::prefetch(const PropertyValue& value) const {
  const IntegerMap& integers = index_.integers_;
  if (!value.is_integer() || integers.empty()) return;
  // Prefetches have a hint of their own, so running ahead does not move the one lookup_into uses.
  const IntegerMap::Spot spot = integers.spot_of(value.as_integer(), prefetched_);
  prefetched_ = spot;
  integers.prefetch(spot);
}

std::vector<NodeId> PropertyIndex::range(const std::optional<RangeBound>& lower,
                                         const std::optional<RangeBound>& upper) const {
  return Reader(*this).range(lower, upper);
}

std::vector<NodeId> PropertyIndex::Reader::range(const std::optional<RangeBound>& lower,
                                                 const std::optional<RangeBound>& upper) const {
  using Probe = IndexKeyLess::Probe;
  std::vector<NodeId> ids;
  auto unusable = [](const std::optional<RangeBound>& b) {
    // A comparison with Null or NaN holds for no key, so such a bound makes the whole result
    // empty.
    return b && (b->value.is_null() || is_nan(b->value));
  };
  if (unusable(lower) || unusable(upper)) return ids;

  if (!lower && !upper) {
    index_.for_each_key(Probe::first(), Probe::last(), [&](const PropertyValue& key, const NodeSet& nodes) {
      if (!key.is_null() && !is_nan(key)) nodes.append_to(ids);
    });
    return ids;
  }
  // No key can satisfy bounds from different groups, such as Integer 1 and a String.
  if (lower && upper && group_of(lower->value) != group_of(upper->value)) return ids;
  Group g = group_of(lower ? lower->value : upper->value);

  // A missing lower bound starts at the edge of the group, so a range with one bound never leaves
  // that bound's group. An exclusive lower bound of 5 starts behind both 5 and 5.0.
  Probe start = !lower ? Probe::start(g)
                       : (lower->inclusive ? Probe::before(lower->value) : Probe::after(lower->value));
  // Must live until the walk ends, since the end probe may point to it.
  const PropertyValue nan_key(std::nan(""));
  // NaNs sort above all numbers, so a numeric range without an upper bound stops just before them.
  Probe end = upper ? (upper->inclusive ? Probe::after(upper->value) : Probe::before(upper->value))
                    : (g == Group::Number ? Probe::before(nan_key) : Probe::end(g));
  // Reversed bounds, such as lower 9 and upper 3, give nothing: the first key at or above 9
  // already lies behind the end probe.
  index_.for_each_key(start, end, [&](const PropertyValue&, const NodeSet& nodes) { nodes.append_to(ids); });
  return ids;
}

std::vector<NodeId> PropertyIndex::beyond_group(const PropertyValue& value, bool below) const {
  using Probe = IndexKeyLess::Probe;
  std::vector<NodeId> ids;
  Group g = group_of(value);
  std::shared_lock lock(mutex_);
  // Covers everything before the value's group or everything after it, never the group itself. For
  // a String, below gives the Booleans and the numbers, with Nulls and NaNs filtered out.
  for_each_key(below ? Probe::first() : Probe::end(g), below ? Probe::start(g) : Probe::last(),
               [&](const PropertyValue& key, const NodeSet& nodes) {
                 if (!key.is_null() && !is_nan(key)) nodes.append_to(ids);
               });
  return ids;
}

// Asks for the exact key, unlike a lookup: a node stored under Integer 5 is not found with Float
// 5.0.
bool PropertyIndex::contains(const PropertyValue& value, NodeId node) const {
  std::shared_lock lock(mutex_);
  if (value.is_integer()) {
    auto it = integers_.find(value.as_integer());
    return it != integers_.end() && it.nodes().contains(node);
  }
  auto it = map_.find(value);
  return it != map_.end() && it->second.contains(node);
}

size_t PropertyIndex::key_count() const {
  std::shared_lock lock(mutex_);
  // Both containers still hold the keys kept empty, so these are subtracted.
  return map_.size() + integers_.size() - empty_keys_;
}

size_t PropertyIndex::entry_count() const {
  std::shared_lock lock(mutex_);
  return entries_;
}

std::vector<std::pair<PropertyValue, std::vector<NodeId>>> PropertyIndex::entries() const {
  std::shared_lock lock(mutex_);
  std::vector<std::pair<PropertyValue, std::vector<NodeId>>> out;
  // An upper bound, as keys kept empty are left out of the result. Null and NaN keys are included
  // here.
  out.reserve(map_.size() + integers_.size());
  using Probe = IndexKeyLess::Probe;
  for_each_key(Probe::first(), Probe::last(), [&](const PropertyValue& key, const NodeSet& nodes) {
    std::vector<NodeId> ids;
    nodes.append_to(ids);
    out.emplace_back(key, std::move(ids));
  });
  return out;
}

// ---------------------------------------------------------------------------
// IndexManager

size_t PropertyIndexKeyHash::operator()(std::pair<std::string_view, std::string_view> k) const {
  // Hashing views lets a lookup use borrowed strings without building a std::string.
  return absl::HashOf(k.first, k.second);
}

// Takes no lock: the caller must hold the mutex of the map it passes. The shared_ptr returned
// keeps the index alive even if it is dropped after that lock is released.
std::shared_ptr<PropertyIndex> IndexManager::find(const IndexMap& map, std::string_view label,
                                                  std::string_view property) {
  auto it = map.find(std::pair<std::string_view, std::string_view>(label, property));
  return it == map.end() ? nullptr : it->second;
}

void IndexManager::create_index(std::string_view label, std::string_view property) {
  std::unique_lock lock(indexes_mutex_);
  auto key = std::pair<std::string_view, std::string_view>(label, property);
  if (indexes_.find(key) != indexes_.end()) return;
  // The index starts empty; nodes that already exist must be inserted by the caller.
  indexes_.emplace(PropertyIndexKey(std::string(label), std::string(property)),
                   std::make_shared<PropertyIndex>());
  // Reached only when an index was really added, so repeating a create leaves the epoch alone.
  advance_schema_epoch();
}

void IndexManager::drop_index(std::string_view label, std::string_view property) {
  // Declared before the lock because locals are destroyed in reverse order, so freeing a large
  // index does not hold up other users of the map.
  std::shared_ptr<PropertyIndex> dropped;  // released after the lock
  std::unique_lock lock(indexes_mutex_);
  auto it = indexes_.find(std::pair<std::string_view, std::string_view>(label, property));
  if (it == indexes_.end()) return;
  dropped = std::move(it->second);
  indexes_.erase(it);
  advance_schema_epoch();
}

bool IndexManager::has_index(std::string_view label, std::string_view property) const {
  std::shared_lock lock(indexes_mutex_);
  return indexes_.contains(std::pair<std::string_view, std::string_view>(label, property));
}

std::shared_ptr<PropertyIndex> IndexManager::get_index(std::string_view label,
                                                       std::string_view property) const {
  std::shared_lock lock(indexes_mutex_);
  return find(indexes_, label, property);
}

std::vector<PropertyIndexKey> IndexManager::list_indexes() const {
  std::shared_lock lock(indexes_mutex_);
  std::vector<PropertyIndexKey> out;
  out.reserve(indexes_.size());
  for (const auto& [key, index] : indexes_) out.push_back(key);
  return out;
}

void IndexManager::insert(std::string_view label, std::string_view property, PropertyValue value,
                          NodeId node) {
  // The entry points at the parameter, which lives until insert_many() returns.
  const IndexEntry entry{&value, node};
  insert_many(label, property, {&entry, 1});
}

void IndexManager::insert_many(std::string_view label, std::string_view property,
                               std::span<const IndexEntry> entries) {
  if (entries.empty()) return;
  std::shared_ptr<PropertyIndex> constraint;
  if (may_have_constraints()) {
    // Held only for the search; the shared_ptr keeps the constraint usable afterwards. The lock on
    // the indexes below is held through the writes, so create_index and drop_index wait for them.
    std::shared_lock lock(constraints_mutex_);
    constraint = find(unique_constraints_, label, property);
  }
  std::shared_lock lock(indexes_mutex_);
  std::shared_ptr<PropertyIndex> index = find(indexes_, label, property);
  if (constraint) constraint->insert_many(entries);
  if (index) index->insert_many(entries);
}

void IndexManager::remove(std::string_view label, std::string_view property,
                          const PropertyValue& value, NodeId node, PropertyIndex::Removal removal) {
  std::shared_ptr<PropertyIndex> constraint;
  if (may_have_constraints()) {
    std::shared_lock lock(constraints_mutex_);
    constraint = find(unique_constraints_, label, property);
  }
  std::shared_lock lock(indexes_mutex_);
  std::shared_ptr<PropertyIndex> index = find(indexes_, label, property);
  if (removal != PropertyIndex::Removal::Free && (constraint || index)) {
    // Set before the removals, so that sweep() still runs if one of them throws after leaving keys
    // behind.
    unswept_.store(true, std::memory_order_relaxed);
  }
  if (constraint) constraint->remove(value, node, removal);
  if (index) index->remove(value, node, removal);
}

void IndexManager::sweep() noexcept {
  // The flag is cleared before the work begins, so a removal that sets it during the sweep causes
  // another one. Relaxed order is enough for the flag, as the index data is guarded by the
  // mutexes.
  if (!unswept_.exchange(false, std::memory_order_relaxed)) return;
  {
    // A shared lock suffices: the map itself does not change, and each index takes its own
    // exclusive lock.
    std::shared_lock lock(constraints_mutex_);
    for (const auto& [key, constraint] : unique_constraints_) constraint->sweep();
  }
  std::shared_lock lock(indexes_mutex_);
  for (const auto& [key, index] : indexes_) index->sweep();
}

void IndexManager::create_unique_constraint(std::string_view label, std::string_view property) {
  std::unique_lock lock(constraints_mutex_);
  auto key = std::pair<std::string_view, std::string_view>(label, property);
  if (unique_constraints_.find(key) == unique_constraints_.end()) {
    unique_constraints_.emplace(PropertyIndexKey(std::string(label), std::string(property)),
                                std::make_shared<PropertyIndex>());
    // Raised once the constraint is in the map and while the lock is still held, so a thread that
    // sees the flag and then takes the lock finds the constraint.
    any_constraint_.store(true, std::memory_order_release);
    advance_schema_epoch();
  }
  // Runs even if the constraint already existed, which restores an index dropped in the meantime.
  // It takes indexes_mutex_ while constraints_mutex_ is held, so no path may lock them the other
  // way round.
  create_index(label, property);
}

bool IndexManager::has_unique_constraint(std::string_view label, std::string_view property) const {
  if (!may_have_constraints()) return false;
  std::shared_lock lock(constraints_mutex_);
  return unique_constraints_.contains(std::pair<std::string_view, std::string_view>(label, property));
}

// Writes to the constraint's index alone and does nothing when there is none. A second node under
// the same value is simply added to its set.
void IndexManager::insert_unique(std::string_view label, std::string_view property,
                                 PropertyValue value, NodeId node) {
  std::shared_lock lock(constraints_mutex_);
  if (auto constraint = find(unique_constraints_, label, property)) {
    constraint->insert(std::move(value), node);
  }
}

std::vector<PropertyIndexKey> IndexManager::list_unique_constraints() const {
  std::shared_lock lock(constraints_mutex_);
  std::vector<PropertyIndexKey> out;
  out.reserve(unique_constraints_.size());
  for (const auto& [key, index] : unique_constraints_) out.push_back(key);
  return out;
}

std::shared_ptr<PropertyIndex> IndexManager::get_unique_index(std::string_view label,
                                                              std::string_view property) const {
  std::shared_lock lock(constraints_mutex_);
  return find(unique_constraints_, label, property);
}

std::optional<std::vector<NodeId>> IndexManager::lookup_unique(std::string_view label,
                                                               std::string_view property,
                                                               const PropertyValue& value) const {
  std::shared_lock constraints_lock(constraints_mutex_);
  if (auto constraint = find(unique_constraints_, label, property)) {
    // A constraint without a match does not end the search: the ordinary index is asked next, with
    // the constraint lock still held.
    if (auto ids = constraint->lookup(value)) return ids;
  }
  std::shared_lock indexes_lock(indexes_mutex_);
  if (auto index = find(indexes_, label, property)) {
    if (auto ids = index->lookup(value)) return ids;
  }
  return std::nullopt;
}

}  // namespace kestravel
