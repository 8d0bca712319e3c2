// Handing the C allocator's free heap pages back to the system after large
// statements, when that is worth its cost.
//
// Why a decision and not a trim after every large statement: a load in
// batches frees each batch's temporaries (the parameter rows, the rows
// between operators) between the records it keeps, so their pages cannot go
// back by shrinking the heap; a trim hands them back one by one, and the next
// batch, which needs about as much, faults them in and has them cleared
// again. Measured on loads of 10,000-row batches, a trim after every batch
// took 0.17 to 0.24 page faults per row, against 0.02 to 0.05 without it,
// and 0.1 to 0.4 us of each row's cost. So the free room is told apart by
// where it comes from:
//   - The temporaries' room is about the same after every batch whatever
//     the store holds. While it is a large share of the heap (a small store)
//     it goes back after every large statement: kept, it would be a large
//     part of the memory the data takes. Once the free room is under
//     1/kReleaseShare of the heap, it is kept for the next statement. The
//     share is small because the heap holds more than the store: with
//     100,000 nodes, a 10,000-row batch leaves about 6 MB free in a heap of
//     30 to 50 MB (the host's own arrays of a few MB now come from the heap,
//     see M_MMAP_THRESHOLD below), 12 to 20%; kept, that room was 35 to
//     55 B per node. With a million nodes the same room is about 2%.
//   - Room freed for good (blocks a growing table left behind, which no
//     later batch takes back) grows from statement to statement. It goes
//     back whenever it has grown by 1/kGrowthShare of the heap, or by
//     kGrowthBytes, since the last release, so what a load leaves behind
//     stays below those bounds.
// The allocator reports free bytes whether or not their pages are resident
// (pages handed back stay free room), so growth is measured from the least
// free room seen since the last release, and the share is that of the free
// room on resident pages when it can be told (HeapFigures::free_resident).
// Room handed back earlier and not taken again since counts for nothing
// there: in a store of a million nodes loading relationships, the free
// room was 13 to 17 MB of a 200 MB heap, 6 to 8%, of which about 4 MB, a
// batch's temporaries, was resident. Counted whole, it went back after
// every batch and was faulted in again by the next (0.1 page faults and
// about 0.1 us per relationship, with a look at the heap each time).
//
// The decision replaces glibc's own, so the module takes it over when it
// loads (take_over_heap_release, once per process):
//   - M_TRIM_THRESHOLD = kTrimThreshold (64 MB): free() shrinks the heap
//     only once its free end passes 64 MB, the most glibc's own moving
//     threshold allows (twice the largest block it has mapped and unmapped),
//     rather than whenever the end passes that moving threshold. A
//     statement builds its rows in vectors that grow by doubling past the
//     heap's end; freed, they made the end large enough to go back, and the
//     next batch faulted the same pages in again: on a load of 10 million
//     relationships in 10,000-row batches into a store of a million nodes
//     that was 0.13 page faults per row, two thirds of all its faults
//     (0.02 per row once the end stayed). Below 64 MB the free end counts as
//     free room above and goes back by this rule.
//   - M_MMAP_THRESHOLD = kMapThreshold: blocks below it come from the heap.
//     Setting either value stops glibc from moving its threshold for mapped
//     blocks, which starts at 128 KB and rises to the largest block freed (at
//     most 32 MB), so it is set to that ceiling: otherwise every block past
//     128 KB would be mapped, cleared and unmapped each time. Blocks past it
//     are mapped on their own, as glibc does.
// Both are process-wide settings, taken once: they apply to every malloc in
// the process, Python's larger objects included (its small objects come from
// pools it maps itself).
//
// Looking at the heap costs time of its own: heap_figures walks the
// allocator's free lists, about 0.1 us per free block, and after a large
// load the heap holds thousands (0.5 ms at 4,500 free blocks in a heap of
// 150 MB, 1.1 ms at 11,000 in 770 MB), which then grows with the store and
// weighed on every batch of a load. So looks are paced (HeapLookPacer): the
// next one is due once the time since the last one ended is kLookSpacing
// times what that look took, so looking takes at most 1/kLookSpacing of the
// time. Two things keep the pacing from leaving a batch's temporaries
// behind where they matter:
//   - A look's cost is the processor time the looking thread spent on it,
//     not the time that passed: on a busy machine the thread can be put
//     aside in the middle of a look for milliseconds, and counted as the
//     look's cost that pause skipped the looks of the next few statements,
//     the last one of a load among them (a load of 100,000 nodes was then
//     left holding 3.6 MB of one batch's temporaries, 36 B per node).
//   - A look that released is followed by a look after the next large
//     statement, whatever it cost: it released because the free room was a
//     large share of the heap (a small store, where a look is cheap) or had
//     grown by a large amount, and the next statement leaves about as much.
// So a small heap is looked at after every large statement; in a large one
// a look comes every few batches, and the room a skipped look leaves is one
// batch's temporaries, about 2% of such a heap.
//
// The room kept by the allocator of values' heap parts (graph/value_memory.h)
// goes back at the same times as the heap's free pages; the figures do not
// count it (they are glibc's), since those parts are mostly a batch's rows,
// whose room the next batch takes again.
//
// Only glibc's allocator is handled; elsewhere the figures are zero and
// nothing is released. Under a sanitizer, which brings its own allocator,
// the figures describe glibc's unused heap and trimming has nothing to do.
#pragma once

#include <cassert>
#include <chrono>
#include <cstddef>
#include <optional>

namespace kestravel {

// Bytes in the allocator's heaps, all threads' heaps together.
struct HeapFigures {
  // Held from the system by the heaps (blocks mapped on their own apart).
  size_t held = 0;
  // Free inside the heaps, their free ends included.
  size_t free = 0;
  // Of the free room, the bytes on resident pages, when that can be told
  // (see heap_figures); pages handed back stay free room but take no memory.
  std::optional<size_t> free_resident;
};

// The rule above, with its memory: one per process in use
// (release_free_heap), others in tests. Not thread-safe by itself.
class HeapReleasePolicy {
 public:
  static constexpr size_t kReleaseShare = 24;
  static constexpr size_t kGrowthShare = 32;
  static constexpr size_t kGrowthBytes = size_t{64} << 20;

  // Whether to hand the free pages back now, given the figures after a
  // large statement; a true answer counts as a release done.
  bool decide(const HeapFigures& now) noexcept;

 private:
  // The least free room seen since the last release (0 before the first).
  size_t low_free_ = 0;
};

// When the next look at the heap is due (the comment at the top). Not
// thread-safe by itself.
class HeapLookPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLookSpacing = 32;

  bool due(Clock::time_point now) const noexcept { return now >= next_; }
  // A look that cost `cost` of processor time and ended at `end`, and
  // whether the free pages were handed back after it.
  void looked(Clock::duration cost, Clock::time_point end, bool released) noexcept {
    assert(cost >= Clock::duration::zero());
    next_ = released ? end : end + cost * kLookSpacing;
  }

 private:
  Clock::time_point next_{};  // the first look is due at once
};

// The processor time the calling thread has used.
HeapLookPacer::Clock::duration thread_cpu_time() noexcept;

// See the comment at the top; a sanitizer's allocator ignores them.
inline constexpr size_t kTrimThreshold = size_t{64} << 20;
inline constexpr size_t kMapThreshold = size_t{32} << 20;

// Sets the two values above (glibc only); returns whether the allocator
// took them. Called once, when the module loads.
bool take_over_heap_release() noexcept;

// The allocator's figures now (glibc: mallinfo2, which walks the free lists;
// it costs about a tenth of a trim). free_resident is told while the main
// heap is the only one (a single-threaded process's, or one whose other
// threads never allocated): the heap's resident pages (mincore, about 2 us
// per MB of heap) less the bytes in use. Does not allocate.
HeapFigures heap_figures() noexcept;

// After a large statement: when a look is due, asks the process's policy
// about heap_figures() and hands the free pages back when it says so;
// returns whether it did.
// Any thread may call it (a lock guards the policy; glibc locks its heaps).
bool release_free_heap() noexcept;

}  // namespace kestravel
