/*
 * Gives files to an owner, either by path or through an open descriptor. Both ways first turn the
 * optional owner into numeric ids, and a failed change is logged and not returned to the caller.
 */
#include "commonUtils/filesystemutil/ownership.h"

#include <unistd.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/account.h"
#include "logger/logger.h"

namespace filesystemutil {
namespace {

using sysutil::Account;
using sysutil::kServiceAccount;
using sysutil::LookupAccount;

// An unknown account gives ids 0, so files still end up with a definite owner.
Account LookupOrRoot(std::string_view name, std::string_view caller) {
  const auto [account, err] = LookupAccount(name);
  if (err) {
    logger::E("{}: looking up the user: {}", caller, err);
    return {};
  }
  return account;
}

int32_t getUserID(std::string_view name) {
  // Ids above the signed range turn negative here, and the cast back to uid_t before the change
  // restores them.
  return static_cast<int32_t>(LookupOrRoot(name, "filesystemutil.getUserID").uid);
}

int32_t getUserGroupID(std::string_view name) {
  return static_cast<int32_t>(LookupOrRoot(name, "filesystemutil.getUserGroupID").gid);
}

// No owner means the service account. A user name takes precedence over the ids given, and the ids
// found are written back to the caller's struct; with an empty name the ids are used as they are.
FileOwner ResolveOwner(FileOwner* owner) {
  if (owner == nullptr) return {getUserID(kServiceAccount), getUserGroupID(kServiceAccount), {}};
  if (!owner->userName.empty()) {
    owner->uid = getUserID(owner->userName);
    owner->gid = getUserGroupID(owner->userName);
  }
  return *owner;
}

void LogFailure(const std::string& path) {
  logger::E("SetOwnership: {}", errorutil::StepError("changing the owner of " + path, errno));
}

}  // namespace

void SetOwnership(const std::string& path, FileOwner* owner) {
  const FileOwner ids = ResolveOwner(owner);
  // lchown changes a link itself, never the file it points to.
  if (lchown(path.c_str(), static_cast<uid_t>(ids.uid), static_cast<gid_t>(ids.gid)) != 0) {
    LogFailure(path);
  }
}

void SetOwnershipOf(int fd, const std::string& path, FileOwner* owner) {
  const FileOwner ids = ResolveOwner(owner);
  if (fchown(fd, static_cast<uid_t>(ids.uid), static_cast<gid_t>(ids.gid)) != 0) LogFailure(path);
}

}  // namespace filesystemutil
