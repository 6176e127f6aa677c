#pragma once
// One program run: Run waits for it as the current identity and captures its output; Start
// launches it as a named user in a new session and returns at once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace processutil {

// What Run gives back: the captured standard output and standard error, the error, and the
// exit status once the program ended on its own (-1 when a signal ended it); none when it could
// not be started or was stopped past a limit.
struct RunResult {
  std::string out;
  std::string errOut;
  errorutil::Error err;
  std::optional<int> exitCode;
};

// How other packages hold a runner, so that tests can put another in its place.
class IProcessUtil {
 public:
  virtual ~IProcessUtil() = default;
  virtual RunResult Run() = 0;
  virtual errorutil::Error Start() = 0;
};

class Process : public IProcessUtil {
 public:
  // The program; Run also takes a bare name and searches the program search path.
  std::string AppPath;
  std::vector<std::string> Args;  // after the program name
  // Detached Start only: the child's descriptors 0, 1, 2 and up, borrowed from the caller;
  // empty means this process's standard input, output and error.
  std::vector<int> Files;
  // Run only: the child's descriptors 3 and up, borrowed from the caller (a script handed to
  // the program as /dev/fd/3 instead of on its command line).
  std::vector<int> ExtraFiles;
  std::vector<std::string> Env;  // NAME=value, added to this process's environment
  // Env alone is the environment: a program run for another user sees none of this process's.
  bool EnvOnly = false;
  // The account to run as, with all its ids. Start: empty means qenuser. Run: empty means
  // as Run says below; a program meant to run as root says "root", raised or not.
  std::string User;
  bool Detach = false;           // Start only
  // Run only, in seconds: 0 means 300 (written back here), -1 (or below) means no limit.
  int64_t Timeout = 0;
  // Run only: the most bytes of standard output, and of standard error, that are kept; 0
  // means no limit. Past it the program is stopped as past its time limit.
  int64_t OutputLimit = 0;

  // Runs the program, in a process group of its own, with the null device as input and waits
  // for it. It runs as `User` when one is named, else as this process, except that outside a
  // raised section of a process whose real user is root it runs with every id of the
  // effective account (RunIdentity). Output
  // that a process left behind still holds open is read for about a second after the program
  // ends; the result is the program's own. Past the time limit the group gets SIGTERM, and
  // SIGKILL a few seconds later, and Run returns at once with no standard output and the
  // standard error captured so far; in the background the program's output is read and
  // dropped until it ends, so it can end cleanly, and it is reaped.
  // Output past OutputLimit ends the run the same way, with its own error.
  RunResult Run() override;

  // Starts the program as `User` in a new session without waiting for it; it is reaped when
  // it ends. A detached program gets the base name of AppPath as argument zero and `Files` as
  // descriptors; otherwise argument zero is AppPath as written and its standard descriptors
  // are the null device. Either sees no other descriptor of this process.
  errorutil::Error Start() override;
};

}  // namespace processutil
