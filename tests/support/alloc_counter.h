// Counts the program's heap allocations, for tests and benchmarks that show
// a path allocates nothing. Include it in exactly one file of a program: it
// replaces the global allocation functions.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace support {
inline std::atomic<long> allocations{0};
}  // namespace support

void* operator new(std::size_t n) {
  support::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
