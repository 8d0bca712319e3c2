#include "graph/slots.h"

#include <sys/mman.h>

#include <cstdint>

namespace kestravel {

void* map_huge_region(size_t bytes) {
  // One huge page more than asked for; the parts before the aligned start
  // and after the aligned end go back.
  void* p = mmap(nullptr, bytes + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (begin + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned != begin) munmap(p, aligned - begin);
  const uintptr_t tail = aligned + bytes;
  const uintptr_t map_end = begin + bytes + kHugePageBytes;
  if (map_end != tail) munmap(reinterpret_cast<void*>(tail), map_end - tail);
#ifdef MADV_HUGEPAGE
  (void)madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void unmap_huge_region(void* base, size_t bytes) noexcept { munmap(base, bytes); }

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
}

}  // namespace kestravel
