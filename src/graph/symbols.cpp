/*
 * Gives each distinct text a dense id under the table's mutex and publishes it for readers that
 * take no lock. A slot is filled before the count rises, so a count read with acquire covers only
 * filled slots. The two shared tables are built on first use, which also registers the handlers
 * that hold both mutexes across a fork.
 */
#include "graph/symbols.h"

#include <memory>

#include <pthread.h>

namespace kestravel {

SymbolTable::~SymbolTable() {
  const size_t n = size_.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    const Slot s = locate(static_cast<Id>(i));
    delete chunks_[s.chunk].load(std::memory_order_relaxed)[s.offset].load(std::memory_order_relaxed);
  }
  for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
}

SymbolTable::Id SymbolTable::intern(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (auto it = ids_.find(text); it != ids_.end()) return it->second;
  const size_t n = size_.load(std::memory_order_relaxed);
  assert(n < (uint64_t{1} << 32) - 1);
  const Id id = static_cast<Id>(n);
  // Id 70 gives 70 + 64 = 134, which is 8 bits wide: chunk 1, offset 134 - 128 = 6.
  const Slot s = locate(id);
  Entry* chunk = chunks_[s.chunk].load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = new Entry[chunk_size(s.chunk)]();
    chunks_[s.chunk].store(chunk, std::memory_order_release);
  }
  auto owned = std::make_unique<std::string>(text);
  // The key must view the owned string, since the caller's text may not last. If this throws, the
  // string is freed and the count stays, so the id is used again.
  ids_.emplace(std::string_view(*owned), id);
  chunk[s.offset].store(owned.release(), std::memory_order_release);
  size_.store(n + 1, std::memory_order_release);
  return id;
}

std::optional<SymbolTable::Id> SymbolTable::find(std::string_view text) const {
  std::lock_guard lock(mutex_);
  auto it = ids_.find(text);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

namespace {

// Never destroyed: records may outlive every other static object. Made
// together, with their fork handlers.
struct Tables {
  SymbolTable labels;
  SymbolTable keys;
};

Tables& tables() {
  static Tables* made = [] {
    auto* t = new Tables();
    pthread_atfork(&SymbolTable::before_fork, &SymbolTable::after_fork, &SymbolTable::after_fork);
    return t;
  }();
  return *made;
}

}  // namespace

void SymbolTable::before_fork() {
  Tables& t = tables();
  t.labels.mutex_.lock();
  t.keys.mutex_.lock();
}

void SymbolTable::after_fork() {
  Tables& t = tables();
  t.keys.mutex_.unlock();
  t.labels.mutex_.unlock();
}

SymbolTable& label_symbols() { return tables().labels; }

SymbolTable& key_symbols() { return tables().keys; }

}  // namespace kestravel
