#include "commonUtils/processutil/peer.h"

#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/processutil/privileges.h"
#include "commonUtils/processutil/procname.h"
#include "logger/logger.h"

namespace processutil {
namespace {

constexpr std::array<std::string_view, 3> kAllowedPeers = {"qenDuvoUtil", "qenDuvoAgent", "sarnovex"};

errorutil::Result<PeerCredential> getPeerCredential(int fd) {
  constexpr std::string_view kPrefix = "getPeerCredential";
  int domain = 0;
  int type = 0;
  socklen_t size = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 && errno != ENOTSOCK) {
    return {{}, errorutil::Wrap(kPrefix, errorutil::StepError("reaching the descriptor", errno))};
  }
  size = sizeof type;
  if (domain != AF_UNIX || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
    return {{}, errorutil::Errorf(kPrefix, "unix domain socket type mismatch")};
  }
  ucred credential{};
  size = sizeof credential;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credential, &size) != 0) {
    return {{}, errorutil::Wrap(kPrefix, errorutil::StepError("querying the peer credentials", errno))};
  }
  return {{credential.pid, credential.uid, credential.gid}, {}};
}

errorutil::Error validatePeerName(int32_t pid) {
  const auto [name, err] = ProcessName(pid);
  if (err) return errorutil::Wrap("validatePeerName", err);
  for (const std::string_view allowed : kAllowedPeers) {
    if (name == allowed) return {};
  }
  return errorutil::Errorf("ValidatePeerName", "process [{}] not in allowlist", name);
}

// Root, or the agent's own effective identity: the users that the socket's mode lets in.
errorutil::Error validatePeerUser(const PeerCredential& peer) {
  const int64_t recorded = RecordedIdentity().uid;
  if (peer.uid == 0 || peer.uid == recorded) return {};
  if (recorded <= 0) return errorutil::Error(fmt::format("expected uid: 0 but peer's uid is: {}", peer.uid));
  return errorutil::Error(fmt::format("expected uid: 0 or {} but peer's uid is: {}", recorded, peer.uid));
}

errorutil::Error validatePeer(int fd) {
  const auto [peer, err] = getPeerCredential(fd);
  if (err) return err;
  if (const errorutil::Error refused = validatePeerUser(peer)) return refused;
  if (kill(peer.pid, 0) != 0 && errno == ESRCH) return errorutil::StepError("finding the process", errno);
  return validatePeerName(peer.pid);
}

}  // namespace

errorutil::Error ValidatePeer(int fd) { return errorutil::Wrap("ValidatePeerName", validatePeer(fd)); }

errorutil::Error ValidatePeerCredential(int fd) { return ValidatePeerCredential(fd, RecordedIdentity()); }

errorutil::Error ValidatePeerCredential(int fd, RecordedIds expected) {
  const auto [peer, err] = getPeerCredential(fd);
  if (err) return err;
  logger::D("Peer credential: pid={}, uid={}, gid={}, suid={}, sgid={}", peer.pid, peer.uid, peer.gid,
            expected.uid, expected.gid);
  constexpr std::string_view kPrefix = "processutil.ValidatePeerCredential";
  if (peer.uid != expected.uid) {
    return errorutil::Errorf(kPrefix, "expected uid: {} but peer's uid is: {}", expected.uid, peer.uid);
  }
  if (peer.gid != expected.gid) {
    return errorutil::Errorf(kPrefix, "expected gid: {} but peer's gid is: {}", expected.gid, peer.gid);
  }
  return {};
}

}  // namespace processutil
