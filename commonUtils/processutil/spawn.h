#pragma once
// Starting a program in a clean child: default signal dispositions and an empty signal mask,
// only the descriptors it is given, optionally a new session and another identity. A failure
// anywhere before the program runs is reported back to the caller, and such a child is reaped.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace processutil {

struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

struct SpawnRequest {
  std::string path;               // the program, as execve takes it
  std::vector<std::string> argv;  // argument zero first
  std::vector<std::string> env;   // the whole environment, NAME=value
  std::vector<int> fds;           // the child's descriptor i is a copy of fds[i]; a closed one stays closed
  bool newSession = false;
  bool newProcessGroup = false;  // the child leads a group of its own, so it can be signalled whole
  std::optional<Identity> identity;  // switched to fully (real, effective and saved ids)
};

// The child's process id. A failure is the system's error text, preceded by the name of the
// step when it is not the program's execution itself ("setting the user id: ...").
errorutil::Result<pid_t> Spawn(const SpawnRequest& request);

// This process's environment followed by `extra`; of several entries of one name the last is kept.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra);

// Waits for the child to end and reaps it; the wait status. A child that is no longer there to
// reap (reaped elsewhere) is an error, never a status.
errorutil::Result<int> WaitForExit(pid_t pid);

// Reaps the child in the background whenever it ends.
void ReapWhenDone(pid_t pid);

// "exit status N" or "signal: <name>"; none for a zero exit.
errorutil::Error ExitError(int status);

}  // namespace processutil
