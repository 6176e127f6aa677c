#pragma once
// Checks on the process at the other end of an accepted or opened local (unix-domain) stream
// socket, given by its descriptor.

#include <cstdint>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/processutil/privileges.h"

namespace processutil {

// The connecting process as the kernel recorded it when the connection was made.
struct PeerCredential {
  int32_t pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// The peer must run as root or as the recorded effective identity, and its process name must
// be one of qenDuvoUtil, qenDuvoAgent, sarnovex.
errorutil::Error ValidatePeer(int fd);

// The peer must run with exactly the recorded effective user and group ids.
errorutil::Error ValidatePeerCredential(int fd);

// The same against the ids given: those another process of the system records.
errorutil::Error ValidatePeerCredential(int fd, RecordedIds expected);

}  // namespace processutil
