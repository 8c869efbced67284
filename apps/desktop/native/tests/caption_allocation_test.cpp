// The hit test runs for every pointer movement over the main window: it must not allocate. The
// counter itself is checked first with allocations the optimiser cannot remove.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "windows/caption.h"

// The replacement pair is matched (malloc/free); GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Counts allocations only while a test asks; otherwise the ordinary allocator.
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The library's temporary buffers allocate with the nothrow form and free with the plain delete
// above: it must come from the same allocator.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tarno {
namespace {

TEST(CaptionAllocationTest, TheCounterSeesAllocationsInAnyBuild) {
  // Called through a volatile pointer and sized at run time, neither can be elided.
  void* (*volatile allocate)(std::size_t) = static_cast<void* (*)(std::size_t)>(&::operator new);
  volatile std::size_t length = 100;
  allocations = 0;
  counting = true;
  void* block = allocate(16);
  std::string text(length, 'x');
  counting = false;
  ::operator delete(block);
  EXPECT_EQ(text.size(), 100u);
  EXPECT_EQ(allocations.load(), 2);
}

TEST(CaptionAllocationTest, HitTestingAllocatesNothing) {
  CaptionRegions regions;
  regions.close = {900, 0, 940, 32};
  regions.drag = {0, 0, 300, 32};
  regions.scale_factor = 1;
  const CaptionRegions none;
  allocations = 0;
  counting = true;
  int hits = 0;
  for (int x = 0; x < 1000; x += 7) {
    hits += hit_test(regions, x, 10) != CaptionHit::None;
    hits += hit_test(none, x, 10) != CaptionHit::None;
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_GT(hits, 0);
}

}  // namespace
}  // namespace tarno
