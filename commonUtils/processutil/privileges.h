#pragma once
// Switching the whole process between the service account (its effective identity) and the
// real identity (root) for the steps that need it. One process-wide lock is held from
// ElevatePrivileges to DropPrivileges, so raised sections never overlap; only effective ids
// change, so the switch can be repeated any number of times.

#include <cstdint>
#include <utility>

namespace processutil {

// Records the current effective ids as the identity to return to, once; a second call is
// refused and logged. A raised section may come before it: it records the same ids.
void InitPrivileges();

// Takes the privilege lock (waiting for another holder) and returns holding it, with the
// effective ids set to the real ones. Failures are logged; the lock stays held regardless.
void ElevatePrivileges();

// Returns to the recorded ids and releases the lock. A failed return would leave the process
// running as root, so it ends the process with an error line instead.
void DropPrivileges();

// Runs `work` between ElevatePrivileges and DropPrivileges and returns its result.
template <typename Work>
auto Raised(Work&& work) {
  ElevatePrivileges();
  struct Drop {
    ~Drop() { DropPrivileges(); }
  } drop;
  return std::forward<Work>(work)();
}

// The ids recorded as the agent's effective identity: -1 until recorded.
struct RecordedIds {
  int64_t uid = -1;
  int64_t gid = -1;
};
RecordedIds RecordedIdentity();

}  // namespace processutil
