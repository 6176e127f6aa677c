#pragma once
// For tests of code that meets a slow server: while one lives, the process's transfer limits
// are the short ones given, so a test need not wait minutes.

#include "commonUtils/httputil/limits.h"

namespace httputil {

class ShortTransferLimits {
 public:
  explicit ShortTransferLimits(const TransferLimits& limits) { SetTransferLimits(limits); }
  ~ShortTransferLimits() { SetTransferLimits({}); }
  ShortTransferLimits(const ShortTransferLimits&) = delete;
  ShortTransferLimits& operator=(const ShortTransferLimits&) = delete;
};

}  // namespace httputil
