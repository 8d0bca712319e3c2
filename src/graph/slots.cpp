#include "graph/slots.h"

#include <sys/mman.h>

#include <cstdint>

namespace kestravel {

void AdjArena::add_chunk() {
  // Chunks double from kFirstChunk, so that a small graph takes little
  // memory, up to kHugeChunk; chunks of that size are mapped at an address
  // aligned to it and asked to be backed by huge pages.
  const size_t bytes = chunks_.empty() ? kFirstChunk : std::min(chunks_.back().bytes * 2, kHugeChunk);
  Chunk chunk{nullptr, bytes, false};
  if (bytes == kHugeChunk) {
    void* p = mmap(nullptr, 2 * kHugeChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (begin + kHugeChunk - 1) & ~(uintptr_t{kHugeChunk} - 1);
    if (aligned != begin) munmap(p, aligned - begin);
    const uintptr_t tail = aligned + kHugeChunk;
    const uintptr_t map_end = begin + 2 * kHugeChunk;
    if (map_end != tail) munmap(reinterpret_cast<void*>(tail), map_end - tail);
    chunk.base = reinterpret_cast<void*>(aligned);
    chunk.mapped = true;
#ifdef MADV_HUGEPAGE
    (void)madvise(chunk.base, kHugeChunk, MADV_HUGEPAGE);
#endif
  } else {
    chunk.base = std::malloc(bytes);
    if (chunk.base == nullptr) throw std::bad_alloc();
  }
  chunks_.push_back(chunk);
  reserved_ += bytes;
  next_ = static_cast<char*>(chunk.base);
  end_ = next_ + bytes;
  poison_record(chunk.base, bytes);
}

void AdjArena::clear() noexcept {
  for (const Chunk& c : chunks_) {
    unpoison_record(c.base, c.bytes);
    if (c.mapped) {
      munmap(c.base, c.bytes);
    } else {
      std::free(c.base);
    }
  }
  chunks_.clear();
  for (FreeBlock*& f : free_) f = nullptr;
  next_ = nullptr;
  end_ = nullptr;
  reserved_ = 0;
}

}  // namespace kestravel
