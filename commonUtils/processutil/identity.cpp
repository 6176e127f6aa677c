#include "commonUtils/processutil/identity.h"

#include <grp.h>
#include <unistd.h>

#include <cstdlib>

namespace processutil {

Identity IdentityOf(const sysutil::Account& account) {
  Identity identity{account.uid, account.gid, std::vector<gid_t>(16)};
  int count = static_cast<int>(identity.groups.size());
  while (getgrouplist(account.name.c_str(), account.gid, identity.groups.data(), &count) < 0) {
    identity.groups.resize(static_cast<size_t>(count) > identity.groups.size()
                               ? static_cast<size_t>(count)
                               : identity.groups.size() * 2);
    count = static_cast<int>(identity.groups.size());
  }
  identity.groups.resize(static_cast<size_t>(count));
  return identity;
}

std::optional<Identity> RunIdentity() {
  const uid_t effective = geteuid();
  if (getuid() != 0 || effective == 0) return std::nullopt;
  const auto [account, err] = sysutil::LookupAccountById(effective);
  // An id without an account keeps only its primary group.
  if (err) return Identity{effective, getegid(), {getegid()}};
  Identity identity = IdentityOf(account);
  identity.gid = getegid();
  return identity;
}

std::vector<std::string> ChildEnvironment(const Process& process) {
  return process.EnvOnly ? process.Env : EnvironmentWith(process.Env);
}

std::vector<std::string> DesktopEnvironment(const sysutil::Account& account) {
  const std::string runtime = "/run/user/" + std::to_string(account.uid);
  const char* display = std::getenv("DISPLAY");
  return {"PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + account.home,
          "USER=" + account.name,
          "LOGNAME=" + account.name,
          "XDG_RUNTIME_DIR=" + runtime,
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
          std::string("DISPLAY=") + (display != nullptr && *display != '\0' ? display : ":0")};
}

}  // namespace processutil
