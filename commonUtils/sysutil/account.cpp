#include "commonUtils/sysutil/account.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "commonUtils/errorutil/system.h"

namespace sysutil {

errorutil::Result<Account> LookupAccount(std::string_view name) {
  const std::string user(name);
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1U << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0) return {{}, errorutil::Error(errorutil::SystemErrorText(rc))};
  if (found == nullptr) return {{}, errorutil::Error("unknown user " + user)};
  return {{entry.pw_uid, entry.pw_gid, user}, {}};
}

}  // namespace sysutil
