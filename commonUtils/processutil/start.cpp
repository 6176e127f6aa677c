/*
 * Launches a configured program under a local account. Start checks the program file and fills in
 * the user, startProcess turns the settings into a SpawnRequest and hands it to Spawn, and
 * ReapWhenDone collects the child later. The detached and the plain case differ in argument zero,
 * in the descriptors passed on and in the step named in errors. Nothing here waits for the program
 * to end, so Start reports only whether it was launched.
 */
#include <fcntl.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/account.h"
#include "commonUtils/sysutil/file.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/processutil/identity.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/processutil/spawn.h"
#include "logger/logger.h"

namespace processutil {
namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

errorutil::Error startProcess(const Process& process) {
  const auto [account, err] = sysutil::LookupAccount(process.User);
  if (err) return errorutil::Errorf("looking up the user [" + process.User + "]", "{}", err);
  SpawnRequest request{.path = process.AppPath, .argv = {}, .env = ChildEnvironment(process),
                       .fds = {}, .newSession = true, .identity = IdentityOf(account)};
  // Declared outside the branch so that the descriptor is still open when Spawn copies it; it
  // closes on return.
  sysutil::File null;
  std::string_view step;
  if (process.Detach) {
    step = "launching the program";
    request.argv.push_back(BaseName(process.AppPath));
    // With Files {5, 6} the child gets 5 as its descriptor 0 and 6 as 1, and no descriptor 2.
    request.fds = process.Files.empty() ? std::vector<int>{0, 1, 2} : process.Files;
  } else {
    step = "running the program";
    request.argv.push_back(process.AppPath);
    null = sysutil::File(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) return errorutil::Errorf(step, "{}: {}", process.AppPath, errorutil::SystemErrorText(errno));
    request.fds = {null.Fd(), null.Fd(), null.Fd()};
  }
  request.argv.insert(request.argv.end(), process.Args.begin(), process.Args.end());

  const auto [pid, spawnErr] = Spawn(request);
  if (spawnErr) return errorutil::Errorf(step, "{}: {}", process.AppPath, spawnErr);
  ReapWhenDone(pid);
  return {};
}

}  // namespace

errorutil::Error Process::Start() {
  logger::D("Process.Start: {}, Detached: {}", AppPath, Detach);
  if (!filesystemutil::Exists(AppPath)) {
    return errorutil::Errorf("Process.Start", "application file does not exist");
  }
  // The default is stored in the object, so User stays set after Start returns.
  if (User.empty()) User = sysutil::kServiceAccount;
  return errorutil::Wrap("Process.Start", startProcess(*this));
}

}  // namespace processutil
