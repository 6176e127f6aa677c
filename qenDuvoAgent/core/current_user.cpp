#include <string>

#include "commonUtils/processutil/process.h"
#include "commonUtils/sysutil/account.h"
#include "logger/logger.h"
#include "qenDuvoAgent/core/core.h"

namespace core {
namespace {

// The first user change on the way from the first process down to the caller's parent. The
// caller and its shell are left out: they run as the caller's own account (the agent's is the
// service account), never a user's. The ancestry is the first line, each process on it shown
// as name(pid) or name(pid,user); the line is cut at the caller's pid.
constexpr char kProcessTreeScript[] =
    "pstree -lpu -s $$ | head -n 1 | sed \"s/($PPID[,)].*//\" | grep -o '([0-9]*,[^)]*)' | head -n 1 | "
    "sed 's/^([0-9]*,//; s/)$//' | tr -d '\\n'";

// The first local, active graphical session's user. Each session's properties are sorted so
// that its User line comes last and closes the session's record.
constexpr char kSessionScript[] =
    "for id in $(loginctl list-sessions --no-legend | awk '{print $1}'); do "
    "loginctl show-session -p Id -p Name -p User -p State -p Type -p Remote \"$id\" | sort; "
    "done | awk '{ key = substr($0, 1, index($0, \"=\") - 1); value = substr($0, index($0, \"=\") + 1) } "
    "key == \"Name\" { name = value } key == \"State\" { state = value } "
    "key == \"Type\" { type = value } key == \"Remote\" { remote = value } "
    "key == \"User\" && remote == \"no\" && state == \"active\" && (type == \"x11\" || type == \"wayland\") "
    "{ printf \"%s\", name; exit }'";

constexpr uid_t kFirstRegularUid = 1000;

// The output of the script, or empty when it failed or printed nothing.
std::string RunScript(const char* script) {
  processutil::Process shell;
  shell.AppPath = "/bin/bash";
  shell.Args = {"-c", script};
  shell.Timeout = -1;
  processutil::RunResult result = shell.Run();
  return result.err ? std::string() : std::move(result.out);
}

bool isSystemUser(const std::string& name) {
  const auto [account, err] = sysutil::LookupAccount(name);
  if (err) {
    logger::E("isSystemUser: {}", err);
    return false;
  }
  return account.uid < kFirstRegularUid;
}

}  // namespace

std::string GetCurrentUser() {
  std::string user = RunScript(kProcessTreeScript);
  if (user.empty()) user = RunScript(kSessionScript);
  if (user.empty() || isSystemUser(user)) return {};
  return user;
}

}  // namespace core
