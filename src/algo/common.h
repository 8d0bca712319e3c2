// Result records shared by the graph algorithms, and small helpers they have
// in common.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "graph/firm_hash_map.h"
#include "graph/ids.h"

namespace kestravel {

// Asked by the algorithms while they work: true when the caller wants the
// work stopped (it gave up waiting, Ctrl-C, its time is over). Asked only on
// the thread that called the algorithm. Empty: never stops.
using StopCheck = std::function<bool()>;

// What an algorithm that its StopCheck stopped returns instead of its
// result; the caller reports the stop (it has nothing else to report).
struct Stopped {
  friend bool operator==(Stopped, Stopped) = default;
};
template <class T>
using Stoppable = std::expected<T, Stopped>;

// Steps of work (a relationship followed, a node taken from a queue, a
// pass's node) between two questions to a StopCheck: a few hundred
// microseconds of work at most, so that a stop is heard at once while the
// questions cost nothing measurable.
inline constexpr uint64_t kStopCheckSteps = uint64_t{1} << 14;

// How every algorithm hears its StopCheck, one rule for all: it counts its
// steps (step, steps) and asks once every kStopCheckSteps of them, and an
// iterative one asks before each pass (ask). Once the check said yes the
// gate stays stopped and asks no more; the algorithm then gives up and
// returns Stopped.
class StopGate {
 public:
  explicit StopGate(const StopCheck& check) : check_(check) {}

  // Counts `n` steps; true once stopped.
  bool steps(uint64_t n) {
    total_ += n;
    if (!check_) return false;
    counted_ += n;
    if (counted_ < kStopCheckSteps) return stopped_;
    return ask();
  }
  bool step() { return steps(1); }
  // Asks now (before a pass); true once stopped.
  bool ask() {
    counted_ = 0;
    if (!stopped_ && check_) stopped_ = check_();
    return stopped_;
  }
  bool stopped() const { return stopped_; }
  // Whether there is a check to ask at all.
  bool can_stop() const { return static_cast<bool>(check_); }
  // Every step counted so far, asked about or not.
  uint64_t total_steps() const { return total_; }

 private:
  const StopCheck& check_;
  uint64_t counted_ = 0;
  uint64_t total_ = 0;
  bool stopped_ = false;
};

// A path found by a shortest-path search. `distance` is the hop count for a
// breadth-first search and the sum of edge weights for Dijkstra.
struct PathResult {
  std::vector<NodeId> path;
  NodeId source;
  NodeId target;
  double distance = 0.0;
};

// One edge of a spanning tree: the node already in the tree, the node the
// edge adds, and the edge's weight.
struct MstEdge {
  NodeId from;
  NodeId to;
  double weight = 0.0;
  friend bool operator==(const MstEdge&, const MstEdge&) = default;
};

struct MstResult {
  std::vector<MstEdge> edges;  // in the order taken
  double total_weight = 0.0;
};

// Members of each component and the component of each node. Every node of
// the view is in exactly one component.
struct ComponentsResult {
  // Firm (see graph/firm_hash_map.h): built inside statements.
  FirmHashMap<uint64_t, std::vector<NodeId>> components;
  FirmHashMap<NodeId, uint64_t> node_to_component;
};

// Iteration limits arrive from callers as signed integers. A negative count
// means no iteration at all (rather than wrapping round to a huge unsigned
// limit that only the tolerance could end).
constexpr uint64_t iteration_count_from_signed(int64_t requested) {
  return requested < 0 ? 0 : static_cast<uint64_t>(requested);
}

// The first exception that the parts of a pass threw on threads of their
// own, handed to the calling thread: an exception must not leave a
// thread's body (std::terminate). run() runs a part's body and keeps what
// it threw (the first one only); after every thread is joined, rethrow()
// throws it on the calling thread, so that memory running out in a part
// (std::bad_alloc) reaches the caller as it would from a pass run there.
class PartFailure {
 public:
  // Runs body(); true when it threw (kept, or dropped after the first).
  // The thread's exception state is made first (see
  // make_thread_exception_state), before the body can use up the memory.
  template <class Body>
  bool run(Body&& body) noexcept {
    make_thread_exception_state();
    try {
      std::forward<Body>(body)();
      return false;
    } catch (...) {
      // current_exception() refers to the thrown object: no allocation.
      std::lock_guard lock(mutex_);
      if (!first_) first_ = std::current_exception();
      return true;
    }
  }
  // Throws the kept exception, if any. Every part must be done.
  void rethrow() {
    if (first_) std::rethrow_exception(std::exchange(first_, nullptr));
  }

  // Makes the calling thread's exception state (the C++ runtime's
  // per-thread record of the exceptions in flight). Where the runtime is
  // loaded after the program starts (this library inside the Python
  // module), that record is thread-local data made on the thread's first
  // throw, and a thread that cannot have it ends the process ("cannot
  // allocate memory for thread-local data"): a part's first std::bad_alloc
  // would be thrown when memory has run out. Made when the part starts, it
  // is there when the part throws.
  static void make_thread_exception_state() noexcept {
    // (Through a volatile: the runtime's call is declared pure.)
    [[maybe_unused]] volatile int in_flight = std::uncaught_exceptions();
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

// Splits [0, n) into `parts` contiguous ranges (parts >= 1) and calls
// f(part, begin, end) for each: part 0 on the calling thread, the others
// each on a thread of its own (on the calling thread too when no thread can
// be started), all done before returning. f must touch only what its range
// owns. What f throws on another thread is thrown here once every part is
// done (the first such exception; see PartFailure); what it throws on the
// calling thread leaves at once, after the started threads are joined.
template <class F>
void for_each_part(uint64_t n, unsigned parts, F&& f) {
  auto run = [&f, n, parts](unsigned part) { f(part, n * part / parts, n * (part + 1) / parts); };
  PartFailure failure;
  auto run_kept = [&run, &failure](unsigned part) { failure.run([&] { run(part); }); };
  {
    // Joined (the jthreads' destructors) before `failure` is read.
    std::vector<std::jthread> threads;
    threads.reserve(parts);
    for (unsigned part = 1; part < parts; ++part) {
      try {
        threads.emplace_back(run_kept, part);
      } catch (...) {
        // No thread (std::system_error; std::bad_alloc for its state):
        // the part runs here.
        run(part);
      }
    }
    run(0);
  }
  failure.rethrow();
}

// The steps of one part of a pass that for_each_stoppable_part splits, and
// whether the pass is to give up. On the calling thread the steps go to the
// caller's StopGate; on another thread they are gathered into the pass's
// shared count (read by the calling thread, which alone asks the check)
// every kStopCheckSteps / 4 steps, and the part then reads whether the
// calling thread has seen a stop.
class PartSteps {
 public:
  struct Shared {
    std::atomic<uint64_t> done{0};
    std::atomic<bool> abandon{false};
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
  };
  static constexpr uint64_t kShareSteps = kStopCheckSteps / 4;

  explicit PartSteps(StopGate& gate) : gate_(&gate) {}
  explicit PartSteps(Shared& shared) : shared_(&shared) {}
  PartSteps(const PartSteps&) = delete;
  PartSteps& operator=(const PartSteps&) = delete;
  ~PartSteps() {
    if (shared_ != nullptr && pending_ > 0) shared_->done.fetch_add(pending_, std::memory_order_relaxed);
  }

  // Counts `n` steps; true once the pass is stopped: the part then returns
  // at once, its range unfinished. (Which kind of part it is goes by
  // shared_: asked by gate_, g++ 12 sees a path where both are null and
  // takes the load of shared_->abandon for a write out of bounds,
  // -Wstringop-overflow.)
  bool steps(uint64_t n) {
    if (shared_ == nullptr) return gate_->steps(n);
    pending_ += n;
    if (pending_ < kShareSteps) return false;
    shared_->done.fetch_add(std::exchange(pending_, 0), std::memory_order_relaxed);
    return shared_->abandon.load(std::memory_order_relaxed);
  }

 private:
  StopGate* gate_ = nullptr;
  Shared* shared_ = nullptr;
  uint64_t pending_ = 0;
};

// for_each_part whose parts hear the caller's StopGate: f(part, begin, end,
// PartSteps& steps) counts its work on `steps` and returns as soon as
// steps.steps(n) says the pass is stopped. The check is asked on the
// calling thread only: while part 0 runs there, by its own steps; after
// that, while it waits for the other parts, by theirs (gathered as they go,
// looked at every millisecond at most). Once the gate is stopped the other
// parts give up within kStopCheckSteps / 4 of their steps. Every part is
// done (finished or given up) before it returns; true when the gate is
// stopped, and the pass's work is then to be dropped. A part that throws
// (std::bad_alloc), on any thread, ends the others as a stop does, and the
// first such exception is thrown here once every part is done.
template <class F>
bool for_each_stoppable_part(uint64_t n, unsigned parts, StopGate& gate, F&& f) {
  if (parts <= 1 || !gate.can_stop()) {
    for_each_part(n, parts, [&](unsigned part, uint64_t low, uint64_t high) {
      if (part == 0 || parts <= 1) {
        PartSteps steps(gate);
        f(part, low, high, steps);
      } else {
        PartSteps::Shared unused;
        PartSteps steps(unused);
        f(part, low, high, steps);
      }
    });
    return gate.stopped();
  }
  PartSteps::Shared shared;
  PartFailure failure;
  auto run_shared = [&](unsigned part) {
    {
      PartSteps steps(shared);
      if (failure.run([&] { f(part, n * part / parts, n * (part + 1) / parts, steps); })) {
        shared.abandon.store(true, std::memory_order_relaxed);
      }
    }
    std::lock_guard lock(shared.mutex);
    --shared.running;
    shared.finished.notify_one();
  };
  auto run_here = [&](unsigned part, uint64_t low, uint64_t high) {
    PartSteps steps(gate);
    if (failure.run([&] { f(part, low, high, steps); })) shared.abandon.store(true, std::memory_order_relaxed);
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(parts);
    for (unsigned part = 1; part < parts; ++part) {
      {
        std::lock_guard lock(shared.mutex);
        ++shared.running;
      }
      try {
        threads.emplace_back(run_shared, part);
      } catch (...) {
        // No thread (std::system_error; std::bad_alloc for its state):
        // the part runs here.
        {
          std::lock_guard lock(shared.mutex);
          --shared.running;
        }
        run_here(part, n * part / parts, n * (part + 1) / parts);
      }
    }
    run_here(0, 0, n / parts);
    // A stop part 0 met ends the others at once.
    if (gate.stopped()) shared.abandon.store(true, std::memory_order_relaxed);
    // The others' steps, asked about here until they are done.
    auto take_shared = [&] {
      if (gate.steps(shared.done.exchange(0, std::memory_order_relaxed))) {
        shared.abandon.store(true, std::memory_order_relaxed);
      }
    };
    std::unique_lock lock(shared.mutex);
    while (shared.running > 0) {
      shared.finished.wait_for(lock, std::chrono::milliseconds(1));
      lock.unlock();
      take_shared();
      lock.lock();
    }
    lock.unlock();
    threads.clear();
    take_shared();
  }
  failure.rethrow();
  return gate.stopped();
}

// How many parts a pass over `work` items is split into: one below 2^18
// items, else one per hardware thread, at most four.
inline unsigned parts_for(uint64_t work) {
  if (work < (uint64_t{1} << 18)) return 1;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Binary min-heap over one array, keyed by a double taken from each entry.
// The push and pop rules are fixed (sift up while the parent is strictly
// greater; pop sinks the hole to the bottom, preferring the second child on
// ties, then sifts the last entry up), because they decide which of several
// equal-key entries comes out first, and therefore which of several equally
// short paths or equally light edges an algorithm takes.
template <class Entry, class KeyOf>
class MinHeap {
 public:
  bool empty() const { return data_.empty(); }
  size_t size() const { return data_.size(); }
  void clear() { data_.clear(); }
  void reserve(size_t n) { data_.reserve(n); }

  void push(const Entry& entry) {
    data_.push_back(entry);
    sift_up(data_.size() - 1);
  }

  // Precondition: not empty.
  Entry pop() {
    Entry top = data_.front();
    Entry last = data_.back();
    data_.pop_back();
    if (!data_.empty()) {
      const size_t end = data_.size();
      size_t hole = 0;
      size_t child = 1;
      while (end >= 2 && child <= end - 2) {
        // Take the second child when its key is less than or equal to the
        // first's; a NaN on either side keeps the first.
        if (key(data_[child + 1]) <= key(data_[child])) child += 1;
        data_[hole] = data_[child];
        hole = child;
        child = 2 * hole + 1;
      }
      if (child == end - 1) {
        data_[hole] = data_[child];
        hole = child;
      }
      data_[hole] = last;
      sift_up(hole);
    }
    return top;
  }

 private:
  static double key(const Entry& e) { return KeyOf{}(e); }

  void sift_up(size_t pos) {
    Entry moving = data_[pos];
    const double k = key(moving);
    while (pos > 0) {
      size_t parent = (pos - 1) / 2;
      if (!(key(data_[parent]) > k)) break;
      data_[pos] = data_[parent];
      pos = parent;
    }
    data_[pos] = moving;
  }

  std::vector<Entry> data_;
};

}  // namespace kestravel
