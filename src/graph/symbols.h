// SymbolTable: texts interned to small dense ids, for the label texts and
// the property keys of node records. The keys of the column stores
// (storage/columnar.h), relationship keys included, are texts of the key
// table too.
//
// The tables are process-wide and only grow: a record copied out of a store
// (a row value, a test's own record) keeps meaning the same texts after the
// store is cleared or gone, and ids never need translating between stores.
// The price is that a text once interned stays for the life of the process;
// labels and property keys are few.
//
// Threading: intern() takes the table's mutex and may run on any thread at
// any time (two stores write under two different locks). text() takes no
// lock and may run concurrently with intern(): an id is handed out only
// after its text is published, and published texts never move. Readers of
// records never intern; they compare texts or look ids up.
//
// Fork: the two process-wide tables' mutexes are taken before fork() and
// let go after it in both processes, so that a child never inherits one
// held by a thread it does not have.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "graph/firm_hash_map.h"

namespace kestravel {

class SymbolTable {
 public:
  using Id = uint32_t;

  SymbolTable() = default;
  ~SymbolTable();
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  // The text's id, made on first use.
  Id intern(std::string_view text);
  // The text's id when it was interned before.
  std::optional<Id> find(std::string_view text) const;
  // The text of an id handed out by intern(); valid for the life of the
  // table (which is the process, for the two tables below).
  const std::string& text(Id id) const noexcept {
    const Slot s = locate(id);
    const Entry* chunk = chunks_[s.chunk].load(std::memory_order_acquire);
    assert(chunk != nullptr);
    const std::string* t = chunk[s.offset].load(std::memory_order_acquire);
    assert(t != nullptr);
    return *t;
  }
  // Number of ids handed out.
  size_t size() const noexcept { return size_.load(std::memory_order_acquire); }

  // The fork handlers of the two process-wide tables, registered when they
  // are made.
  static void before_fork();
  static void after_fork();

 private:
  // Ids live in chunks of doubling size (64, 128, 256, ...), so chunks never
  // move and a reader needs no lock to find a text.
  static constexpr unsigned kFirstChunkShift = 6;
  static constexpr size_t kChunks = 32 - kFirstChunkShift + 1;
  struct Slot {
    unsigned chunk;
    size_t offset;
  };
  static Slot locate(Id id) noexcept {
    const uint64_t x = uint64_t{id} + (uint64_t{1} << kFirstChunkShift);
    const unsigned width = static_cast<unsigned>(std::bit_width(x));
    const unsigned chunk = width - 1 - kFirstChunkShift;
    return {chunk, static_cast<size_t>(x - (uint64_t{1} << (width - 1)))};
  }
  using Entry = std::atomic<const std::string*>;
  static size_t chunk_size(unsigned chunk) noexcept {
    return size_t{1} << (chunk + kFirstChunkShift);
  }

  mutable std::mutex mutex_;
  // Views of the texts below; firm (graph/firm_hash_map.h): a new text
  // that memory runs out for leaves it whole.
  FirmHashMap<std::string_view, Id> ids_;
  std::array<std::atomic<Entry*>, kChunks> chunks_{};
  std::atomic<size_t> size_{0};
};

// The texts of node labels and of node property keys.
SymbolTable& label_symbols();
SymbolTable& key_symbols();

}  // namespace kestravel
