/*
 * Replaces the global operator new and delete with a pair that can refuse large sizes and count
 * the bytes a thread holds. Both test classes only switch shared state: the limit covers the whole
 * process, the meter the thread that made it.
 */
#include "qenDuvoAgent/commandsocket/allocation_test_util.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<size_t> gLimit{std::numeric_limits<size_t>::max()};
thread_local bool tMetered = false;
thread_local int64_t tHeld = 0;
thread_local int64_t tPeak = 0;

void* Allocate(size_t size) {
  if (size > gLimit.load(std::memory_order_relaxed)) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for a failure.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (tMetered) {
    tHeld += static_cast<int64_t>(malloc_usable_size(block));
    if (tHeld > tPeak) tPeak = tHeld;
  }
  return block;
}

void Free(void* block) noexcept {
  // The size must be read before free. Blocks older than the meter are subtracted too, so tHeld
  // can go negative and is signed.
  if (block != nullptr && tMetered) tHeld -= static_cast<int64_t>(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, size_t) noexcept { Free(block); }
void operator delete[](void* block, size_t) noexcept { Free(block); }

namespace commandsocket::testing {

AllocationLimit::AllocationLimit(size_t bytes) { gLimit = bytes; }
// Lifts any limit, not just its own, so two must not overlap.
AllocationLimit::~AllocationLimit() { gLimit = std::numeric_limits<size_t>::max(); }

PeakMeter::PeakMeter() {
  tHeld = 0;
  tPeak = 0;
  tMetered = true;
}
PeakMeter::~PeakMeter() { tMetered = false; }
int64_t PeakMeter::Peak() const { return tPeak; }

}  // namespace commandsocket::testing
