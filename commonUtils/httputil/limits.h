#pragma once
// What ends a request before its server does: time limits, so that no reply, however slowly
// it trickles, holds its caller for ever; and a halt while the service stops, so that its jobs
// do not wait on a server to end.

#include <chrono>
#include <cstdint>

#include "commonUtils/errorutil/error.h"

namespace httputil {

struct TransferLimits {
  // Get, Post, Put and Patch: the whole exchange, from the connection to the last byte.
  std::chrono::seconds request{300};
  // Download: the whole transfer, long enough for a large package over a slow link...
  std::chrono::seconds download{4 * 3600};
  // ...as long as it keeps moving at least this many bytes a second over every window.
  int64_t downloadFloorBytesPerSec = 1024;
  std::chrono::seconds floorWindow{300};
};

// The limits in force: the defaults above unless this process set others (tests).
TransferLimits CurrentTransferLimits();
void SetTransferLimits(const TransferLimits& limits);

// While one lives, every request in flight ends with ErrHalted within about a second, and a
// new one fails with it before anything is sent.
class HaltRequests {
 public:
  HaltRequests();
  ~HaltRequests();
  HaltRequests(const HaltRequests&) = delete;
  HaltRequests& operator=(const HaltRequests&) = delete;
};

bool RequestsHalted();

extern const errorutil::Error ErrHalted;  // "halted: the service is stopping"

}  // namespace httputil
