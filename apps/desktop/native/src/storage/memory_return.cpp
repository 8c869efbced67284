// The return of freed memory after database work.
#include "storage/memory_return.h"

#include <malloc.h>

#include <atomic>
#include <mutex>

namespace tarno {
namespace {

std::mutex returning;
std::atomic<std::uint64_t> returns{0};

}  // namespace

bool return_freed_memory() {
  const std::unique_lock guard(returning, std::try_to_lock);
  // Another worker is returning the same memory right now.
  if (!guard.owns_lock()) return false;
  if (::mallinfo2().fordblks < kMemoryReturnFloorBytes) return false;
  ::malloc_trim(0);
  returns.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::uint64_t freed_memory_returns() {
  return returns.load(std::memory_order_relaxed);
}

}  // namespace tarno
