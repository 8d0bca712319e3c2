#include "graph/slots.h"

#include <cstdint>

namespace kestravel {

void AdjArena::add_chunk() {
  // Chunks double from kFirstChunk, so that a small graph takes little
  // memory, up to kMaxChunk.
  const size_t bytes = chunks_.empty() ? kFirstChunk : std::min(chunks_.back().bytes * 2, kMaxChunk);
  Chunk chunk{std::malloc(bytes), bytes};
  if (chunk.base == nullptr) throw std::bad_alloc();
  chunks_.push_back(chunk);
  reserved_ += bytes;
  next_ = static_cast<char*>(chunk.base);
  end_ = next_ + bytes;
  poison_record(chunk.base, bytes);
}

void AdjArena::clear() noexcept {
  for (const Chunk& c : chunks_) {
    unpoison_record(c.base, c.bytes);
    std::free(c.base);
  }
  chunks_.clear();
  for (FreeBlock*& f : free_) f = nullptr;
  next_ = nullptr;
  end_ = nullptr;
  reserved_ = 0;
}

}  // namespace kestravel
