#include "commonUtils/filesystemutil/ownership.h"

#include <unistd.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/account.h"
#include "logger/logger.h"

namespace filesystemutil {
namespace {

// An unknown account gives id 0, so files still end up with a definite owner.
int32_t getUserID(std::string_view name) {
  const auto [account, err] = LookupAccount(name);
  if (err) {
    logger::E("filesystemutil.getUserID: looking up the user: {}", err);
    return 0;
  }
  return static_cast<int32_t>(account.uid);
}

int32_t getUserGroupID(std::string_view name) {
  const auto [account, err] = LookupAccount(name);
  if (err) {
    logger::E("filesystemutil.getUserGroupID: looking up the user: {}", err);
    return 0;
  }
  return static_cast<int32_t>(account.gid);
}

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
  if (lchown(path.c_str(), static_cast<uid_t>(ids.uid), static_cast<gid_t>(ids.gid)) != 0) {
    LogFailure(path);
  }
}

void SetOwnershipOf(int fd, const std::string& path, FileOwner* owner) {
  const FileOwner ids = ResolveOwner(owner);
  if (fchown(fd, static_cast<uid_t>(ids.uid), static_cast<gid_t>(ids.gid)) != 0) LogFailure(path);
}

}  // namespace filesystemutil
