#pragma once
// Test helpers over this test program's own operator new: a size above which allocations
// fail, and a meter of the heap a thread holds at its peak.

#include <cstddef>
#include <cstdint>

namespace commandsocket::testing {

// While it lives, every allocation through operator new of more than `bytes`, on any
// thread, fails with std::bad_alloc.
class AllocationLimit {
 public:
  explicit AllocationLimit(size_t bytes);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

// The most heap bytes the current thread held through operator new above what it held when
// the meter started.
class PeakMeter {
 public:
  PeakMeter();
  ~PeakMeter();
  PeakMeter(const PeakMeter&) = delete;
  PeakMeter& operator=(const PeakMeter&) = delete;
  int64_t Peak() const;
};

}  // namespace commandsocket::testing
