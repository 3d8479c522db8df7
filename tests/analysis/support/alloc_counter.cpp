/*
 * Counts heap allocations by replacing the global new and delete. The plain, array and nothrow
 * forms of new add to one shared counter, failed requests included; delete leaves it alone, so the
 * number only grows.
 */
#include "analysis/support/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};

// Out of line, so the compiler does not pair an inlined malloc and free itself.
[[gnu::noinline]] void* allocate(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

long tavrin::testsupport::allocationCount() {
  return allocations.load();
}

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
// Calls malloc itself and returns null on failure: a bad_alloc thrown by allocate would end the
// program at this noexcept.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
