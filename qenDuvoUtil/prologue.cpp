/*
 * Runs the steps shared by the commands, each under the identity the previous one left: the log
 * starts first, and the root and store checks see the ids after any drop. The first failed check
 * ends the prologue with its error.
 */
#include "qenDuvoUtil/prologue.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "databaseutil/store.h"
#include "datainterface/logconfig.h"
#include "logger/logger.h"

namespace qenduvoutil {

void initializeLogger(std::string_view programName) {
  datainterface::InitializeLogging(programName.empty() ? "qenDuvoUtil" : std::string(programName));
}

void dropPrivileges() {
  // Group first: once the user ids change, the right to change the group is gone.
  const gid_t gid = getgid();
  const uid_t uid = getuid();
  if (setresgid(gid, gid, gid) != 0) {
    logger::E("dropPrivileges: error setting gid {}, error {}", gid, errorutil::SystemErrorText(errno));
  }
  // The saved id is set too, since a saved root id would let the process become root again.
  if (setresuid(uid, uid, uid) != 0) {
    logger::E("dropPrivileges: error setting uid {}, error {}", uid, errorutil::SystemErrorText(errno));
  }
}

// Tests the effective id: after a drop, a caller with uid 1000 is not root even when the file's
// bit gave root.
bool IsRootUser() { return geteuid() == 0; }

errorutil::Error CheckStore(std::string_view command) {
  databaseutil::Store& store = databaseutil::ProcessStore();
  if (!filesystemutil::Exists(store.Path())) return {};
  if (auto err = store.Initialize().err) {
    return errorutil::Errorf(command, "cannot open the store {}: {}", store.Path(), err);
  }
  return {};
}

errorutil::Error RunPrologue(const Prologue& prologue, std::string_view command) {
  initializeLogger(prologue.logName);
  if (prologue.dropPrivileges) dropPrivileges();
  // Must follow the drop, or root from the set-user-id bit would pass.
  if (!prologue.rootPrefix.empty() && !IsRootUser()) {
    return errorutil::Errorf(prologue.rootPrefix,
                             "Requires superuser (root) permissions to run. Please run the command with 'sudo' "
                             "or as the root user.");
  }
  return prologue.readsStore ? CheckStore(command) : errorutil::Error();
}

}  // namespace qenduvoutil
