#pragma once
// Looking up a local account by name in the system's user database.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace sysutil {

// The service account that owns whatever the system creates.
inline constexpr std::string_view kServiceAccount = "qenuser";

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;  // primary group
  std::string name;
  std::string home;
};

// The account's ids; an unknown name fails with "unknown user <name>", a failing user
// database with its error text.
errorutil::Result<Account> LookupAccount(std::string_view name);

// The same by user id; an unknown id fails with "unknown user <id>".
errorutil::Result<Account> LookupAccountById(uid_t uid);

}  // namespace sysutil
