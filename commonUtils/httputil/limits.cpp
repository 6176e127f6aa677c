#include "commonUtils/httputil/limits.h"

#include <atomic>
#include <mutex>

namespace httputil {
namespace {

std::mutex gLimitsMutex;
TransferLimits gLimits;
// Halts may overlap (a restart and a stop): requests go on when the last one ends.
std::atomic<int> gHalts{0};

}  // namespace

const errorutil::Error ErrHalted("halted: the service is stopping");

TransferLimits CurrentTransferLimits() {
  std::lock_guard lock(gLimitsMutex);
  return gLimits;
}

void SetTransferLimits(const TransferLimits& limits) {
  std::lock_guard lock(gLimitsMutex);
  gLimits = limits;
}

HaltRequests::HaltRequests() { ++gHalts; }
HaltRequests::~HaltRequests() { --gHalts; }

bool RequestsHalted() { return gHalts > 0; }

}  // namespace httputil
