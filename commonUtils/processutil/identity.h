#pragma once
// Who a child runs as, and what it sees of the environment.

#include <optional>
#include <string>
#include <vector>

#include "commonUtils/processutil/process.h"
#include "commonUtils/processutil/spawn.h"
#include "commonUtils/sysutil/account.h"

namespace processutil {

// The account's ids and its own supplementary groups; none of this process's groups.
Identity IdentityOf(const sysutil::Account& account);

// Who a child of Run is: this process's own identity, unless it runs with the real user id of
// root and another effective one, as the agent does outside its raised sections. Then the
// child takes every id of that effective account, so it cannot take root back.
std::optional<Identity> RunIdentity();

// The child's environment: Env alone when the record asks for it, else this process's own
// followed by Env.
std::vector<std::string> ChildEnvironment(const Process& process);

// A small fixed environment for a program run as `account` in its desktop session: the
// standard search path, the account's home and names, its session's runtime folder and bus,
// and the display (this process's, else ":0"). Nothing else of this process's environment.
std::vector<std::string> DesktopEnvironment(const sysutil::Account& account);

}  // namespace processutil
