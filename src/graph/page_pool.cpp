#include "graph/page_pool.h"

#include <cassert>
#include <new>

namespace kestravel {

namespace {

constexpr size_t kPageAlign = 64;

}  // namespace

PagePool::PagePool(size_t page_bytes) noexcept
    : page_bytes_((page_bytes + kPageAlign - 1) / kPageAlign * kPageAlign) {
  assert(page_bytes > 0);
}

void* PagePool::allocate() {
  // Room first, so that the push cannot fail once the page is taken.
  if (pages_.size() == pages_.capacity()) pages_.reserve(2 * pages_.size() + 1);
  void* page = ::operator new(page_bytes_, std::align_val_t{kPageAlign});
  pages_.push_back(page);
  return page;
}

void PagePool::release_all() noexcept {
  for (void* page : pages_) ::operator delete(page, std::align_val_t{kPageAlign});
  pages_.clear();
}

}  // namespace kestravel
