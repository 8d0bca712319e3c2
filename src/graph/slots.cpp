#include "graph/slots.h"

#include <cstdint>

namespace kestravel {

void AdjArena::add_chunk() {
  // Chunks double from kFirstChunk, so that a small graph takes little
  // memory, up to kHugeChunk; chunks of that size are on huge pages.
  const size_t bytes = chunks_.empty() ? kFirstChunk : std::min(chunks_.back().bytes * 2, kHugeChunk);
  Chunk chunk{nullptr, bytes, false};
  if (bytes == kHugeChunk) {
    chunk.base = map_huge_region(bytes);
    chunk.mapped = true;
  } else {
    chunk.base = std::malloc(bytes);
    if (chunk.base == nullptr) throw std::bad_alloc();
  }
  chunks_.push_back(chunk);
  reserved_ += bytes;
  if (chunk.mapped) mapped_ += bytes;
  next_ = static_cast<char*>(chunk.base);
  end_ = next_ + bytes;
  poison_record(chunk.base, bytes);
}

void AdjArena::clear() noexcept {
  for (const Chunk& c : chunks_) {
    unpoison_record(c.base, c.bytes);
    if (c.mapped) {
      unmap_huge_region(c.base, c.bytes);
    } else {
      std::free(c.base);
    }
  }
  chunks_.clear();
  for (FreeBlock*& f : free_) f = nullptr;
  next_ = nullptr;
  end_ = nullptr;
  reserved_ = 0;
  mapped_ = 0;
}

}  // namespace kestravel
