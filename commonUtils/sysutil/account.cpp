/*
 * Looks up accounts by name or by id. Both functions bind their key into a call of the same shape,
 * and Find supplies the buffer, retries when it is too small and builds the Account.
 */
#include "commonUtils/sysutil/account.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "commonUtils/errorutil/system.h"

namespace sysutil {
namespace {

// One look-up in the user database with `lookup` (getpwnam_r or getpwuid_r bound to its key);
// `what` names the account when there is none.
template <typename Lookup>
errorutil::Result<Account> Find(const Lookup& lookup, const std::string& what) {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for "no fixed size"; the search then starts with 1024 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  // ERANGE means the buffer was too small, so it doubles: 1024, 2048 and so on. Once it has
  // reached 1 MiB, ERANGE is returned as an error.
  while ((rc = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1U << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0) return {{}, errorutil::Error(errorutil::SystemErrorText(rc))};
  // A zero result with no entry is how these calls report an unknown account.
  if (found == nullptr) return {{}, errorutil::Error("unknown user " + what)};
  return {{entry.pw_uid, entry.pw_gid, entry.pw_name, entry.pw_dir}, {}};
}

}  // namespace

errorutil::Result<Account> LookupAccount(std::string_view name) {
  // getpwnam_r needs a terminated string, which a string_view does not promise.
  const std::string user(name);
  return Find([&user](passwd* entry, char* buffer, size_t size,
                      passwd** found) { return getpwnam_r(user.c_str(), entry, buffer, size, found); },
              user);
}

errorutil::Result<Account> LookupAccountById(uid_t uid) {
  return Find([uid](passwd* entry, char* buffer, size_t size,
                    passwd** found) { return getpwuid_r(uid, entry, buffer, size, found); },
              std::to_string(uid));
}

}  // namespace sysutil
