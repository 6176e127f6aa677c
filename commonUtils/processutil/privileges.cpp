#include "commonUtils/processutil/privileges.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "commonUtils/errorutil/system.h"
#include "logger/logger.h"

namespace processutil {
namespace {

// A binary semaphore: taken by ElevatePrivileges and released by DropPrivileges, possibly
// on another code path. Releasing it when free changes nothing.
class PrivilegeLock {
 public:
  void Acquire() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [this] { return !held_; });
    held_ = true;
  }
  void Release() {
    {
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

PrivilegeLock gLock;
std::atomic<int64_t> gRecordedUid{-1};
std::atomic<int64_t> gRecordedGid{-1};
std::atomic<bool> gInitialised{false};

void RecordEffectiveIds() {
  gRecordedGid = getegid();
  gRecordedUid = geteuid();
}

// Going on with the wrong ids could leave the agent running as root.
template <typename... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) {
  const std::string message = fmt::format(format, std::forward<Args>(args)...);
  logger::E("{}", message);
  const std::string line = message + "\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nothing more can be reported.
  }
  _exit(1);
}

// Sets one effective id back to the recorded value; `kind` is "group" or "user".
void ReturnTo(int64_t recorded, unsigned (*current)(), int (*set)(unsigned, unsigned, unsigned),
              std::string_view kind, std::string_view id) {
  if (current() == recorded) return;
  constexpr unsigned kUnchanged = static_cast<unsigned>(-1);
  if (set(kUnchanged, static_cast<unsigned>(recorded), kUnchanged) != 0) {
    Fatal("processutil.DropPrivileges: {}",
          errorutil::StepError(fmt::format("setting the effective {} id", kind), errno));
  }
  if (current() != recorded) {
    Fatal("processutil.DropPrivileges: failed to drop privileges, expected {} {} actual {}", id, recorded, current());
  }
}

struct ReleaseOnExit {
  ~ReleaseOnExit() { gLock.Release(); }
};

}  // namespace

void InitPrivileges() {
  // A raised section before it (a start-up chore) has recorded the same ids already: only a
  // second call of this one is refused.
  if (!gInitialised.exchange(true)) {
    RecordEffectiveIds();
    return;
  }
  logger::E("processutil.InitPrivileges: An attempt to re-initialize privileges was denied!");
}

void ElevatePrivileges() {
  gLock.Acquire();
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  if (euid == ruid) return;

  RecordEffectiveIds();
  const bool switchGroup = egid != rgid;
  if (switchGroup && setresgid(static_cast<gid_t>(-1), rgid, static_cast<gid_t>(-1)) != 0) {
    logger::E("processutil.ElevatePrivileges: {}", errorutil::StepError("setting the group ids", errno));
    return;
  }
  if (setresuid(static_cast<uid_t>(-1), ruid, static_cast<uid_t>(-1)) != 0) {
    logger::E("processutil.ElevatePrivileges: {}", errorutil::StepError("setting the user ids", errno));
    return;
  }
  if (switchGroup && getegid() != rgid) {
    logger::E("processutil.ElevatePrivileges: invalid egid");
    return;
  }
  if (geteuid() != ruid) logger::E("processutil.ElevatePrivileges: invalid euid");
}

void DropPrivileges() {
  const ReleaseOnExit release;
  const int64_t uid = gRecordedUid;
  const int64_t gid = gRecordedGid;
  if (uid == -1 || gid == -1) {
    RecordEffectiveIds();
    return;
  }
  // The group first, while the effective user id is still root's.
  ReturnTo(gid, getegid, setresgid, "group", "gid");
  ReturnTo(uid, geteuid, setresuid, "user", "uid");
}

RecordedIds RecordedIdentity() { return {gRecordedUid, gRecordedGid}; }

}  // namespace processutil
