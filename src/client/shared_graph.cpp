#include "client/shared_graph.h"

#include <pthread.h>

namespace kestravel {

// Every SharedGraph alive, for the child of fork(). The mutex is held only
// to list or unlist a graph, and around fork() itself (taken before it,
// let go after it in both processes), so the child never inherits it held.
struct SharedGraphRegistry {
  std::mutex mutex;
  SharedGraph* first = nullptr;  // under mutex

  // Made on first use, with the fork handlers; never destroyed (a graph
  // of a static may still unlist itself at exit).
  static SharedGraphRegistry& get() {
    static SharedGraphRegistry* registry = [] {
      auto* made = new SharedGraphRegistry();
      pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
      return made;
    }();
    return *registry;
  }

  static void before_fork() { get().mutex.lock(); }
  static void after_fork_in_parent() { get().mutex.unlock(); }
  static void after_fork_in_child() {
    SharedGraph::mark_busy_after_fork();
    get().mutex.unlock();
  }
};

SharedGraph::SharedGraph() {
  SharedGraphRegistry& registry = SharedGraphRegistry::get();
  std::lock_guard guard(registry.mutex);
  next_listed_ = registry.first;
  if (next_listed_ != nullptr) next_listed_->prev_listed_ = this;
  registry.first = this;
}

SharedGraph::~SharedGraph() {
  shared_graph_view_cache().forget(store_);
  SharedGraphRegistry& registry = SharedGraphRegistry::get();
  std::lock_guard guard(registry.mutex);
  if (prev_listed_ != nullptr) {
    prev_listed_->next_listed_ = next_listed_;
  } else {
    registry.first = next_listed_;
  }
  if (next_listed_ != nullptr) next_listed_->prev_listed_ = prev_listed_;
}

void SharedGraph::mark_busy_after_fork() {
  // The child's one thread; the registry's mutex is held (before_fork).
  for (SharedGraph* graph = SharedGraphRegistry::get().first; graph != nullptr; graph = graph->next_listed_) {
    if (graph->calls_.load(std::memory_order_relaxed) != 0) graph->inherited_busy_ = true;
  }
}

}  // namespace kestravel
