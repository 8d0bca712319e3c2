// The relationship record kept by the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "graph/ids.h"
#include "graph/property.h"

namespace kestravel {

// A property map that takes memory only once it holds an entry: 8 bytes
// while empty, which is what most relationships are. Reads behave as on a
// PropertyMap (an empty one while nothing is stored); writes allocate the
// map on first use and give it back when its last entry goes.
class LazyPropertyMap {
 public:
  using const_iterator = PropertyMap::const_iterator;
  using iterator = PropertyMap::const_iterator;
  using value_type = PropertyMap::value_type;

  LazyPropertyMap() noexcept = default;
  LazyPropertyMap(PropertyMap map) { assign(std::move(map)); }
  LazyPropertyMap(const LazyPropertyMap& other)
      : map_(other.map_ ? std::make_unique<PropertyMap>(*other.map_) : nullptr) {}
  LazyPropertyMap(LazyPropertyMap&&) noexcept = default;
  LazyPropertyMap& operator=(const LazyPropertyMap& other) {
    if (this != &other) map_ = other.map_ ? std::make_unique<PropertyMap>(*other.map_) : nullptr;
    return *this;
  }
  LazyPropertyMap& operator=(LazyPropertyMap&&) noexcept = default;
  LazyPropertyMap& operator=(PropertyMap map) {
    assign(std::move(map));
    return *this;
  }

  // The entries as a PropertyMap (a shared empty one while none is stored).
  const PropertyMap& map() const noexcept { return map_ ? *map_ : empty_map(); }
  operator const PropertyMap&() const noexcept { return map(); }

  size_t size() const noexcept { return map_ ? map_->size() : 0; }
  bool empty() const noexcept { return !map_ || map_->empty(); }
  const_iterator begin() const noexcept { return map().begin(); }
  const_iterator end() const noexcept { return map().end(); }
  const_iterator find(std::string_view key) const { return map().find(key); }
  bool contains(std::string_view key) const { return map_ && map_->contains(key); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

  template <typename K, typename V>
  std::pair<PropertyMap::iterator, bool> insert_or_assign(K&& key, V&& value) {
    return own().insert_or_assign(std::forward<K>(key), std::forward<V>(value));
  }
  template <typename... A>
  std::pair<PropertyMap::iterator, bool> emplace(A&&... args) {
    return own().emplace(std::forward<A>(args)...);
  }
  PropertyValue& operator[](const std::string& key) { return own()[key]; }
  PropertyValue& operator[](std::string&& key) { return own()[std::move(key)]; }

  // Removes the key's entry; the number removed (0 or 1).
  size_t erase(std::string_view key) {
    if (!map_) return 0;
    auto it = map_->find(key);
    if (it == map_->end()) return 0;
    map_->erase(it);
    if (map_->empty()) map_.reset();
    return 1;
  }
  void clear() noexcept { map_.reset(); }
  // The key's value to write in place; nullptr when the map lacks the key.
  PropertyValue* find_value(std::string_view key) {
    if (!map_) return nullptr;
    auto it = map_->find(key);
    return it == map_->end() ? nullptr : &it->second;
  }
  // PropertyMap::extract; with `keep_room` an emptied map stays held, so
  // that put_back() allocates nothing.
  std::optional<value_type> extract(std::string_view key, bool keep_room = false) {
    if (!map_) return std::nullopt;
    std::optional<value_type> out = map_->extract(key, keep_room);
    if (out && !keep_room && map_->empty()) map_.reset();
    return out;
  }
  // PropertyMap::copy_with_room (an emptied map kept held is copied held).
  LazyPropertyMap copy_with_room() const {
    LazyPropertyMap out;
    if (map_) out.map_ = std::make_unique<PropertyMap>(map_->copy_with_room());
    return out;
  }
  // PropertyMap::put_back.
  void put_back(value_type entry) { own().put_back(std::move(entry)); }
  // Takes the entries out, leaving the map empty.
  PropertyMap release() {
    PropertyMap out = map_ ? std::move(*map_) : PropertyMap();
    map_.reset();
    return out;
  }

 private:
  static const PropertyMap& empty_map() noexcept;
  PropertyMap& own() {
    if (!map_) map_ = std::make_unique<PropertyMap>();
    return *map_;
  }
  void assign(PropertyMap map) {
    if (map.empty()) {
      map_.reset();
    } else {
      map_ = std::make_unique<PropertyMap>(std::move(map));
    }
  }

  std::unique_ptr<PropertyMap> map_;
};

// A directed relationship with exactly one type. It has no update time:
// property changes go through `properties` directly and leave no time behind.
struct Edge {
  EdgeId id;
  uint64_t version = 1;
  NodeId source;
  NodeId target;
  EdgeType edge_type;
  LazyPropertyMap properties;
  int64_t created_at = 0;

  // Created now.
  Edge(EdgeId id, NodeId source, NodeId target, EdgeType type);
  // Created at `created` (epoch milliseconds): the relationships of one
  // batch share the time read once for it.
  Edge(EdgeId id, NodeId source, NodeId target, EdgeType type, int64_t created)
      : id(id), source(source), target(target), edge_type(std::move(type)), created_at(created) {}

  const PropertyValue* get_property(std::string_view key) const;
  std::string fmt_debug() const;
};

}  // namespace kestravel
