// A detached manifest run that outlives the caller.
#include <fcntl.h>
#include <unistd.h>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/sysutil/safe_path.h"
#include "qenDuvoAgent/puppet/puppet.h"

namespace puppet {

// Returns the outcome of the start only; what puppet makes of the manifest is left to the log
// file.
errorutil::Error Puppet::ApplyStandalone(std::string_view manifest, const std::string& manifestPath,
                                         const std::string& logPath) {
  constexpr std::string_view kPrefix = "ApplyStandalone";
  auto [puppet, findErr] = GetPuppetAppPath();
  if (findErr) return errorutil::Wrap(kPrefix, findErr);
  // Append mode matters because the log is written both through these descriptors and by puppet's
  // own --logdest.
  auto [log, logErr] = sysutil::OpenFile(logPath, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (logErr) return errorutil::Errorf(kPrefix, "opening the log file: {}", logErr);
  // The file must be complete before the start, since puppet reads it by path.
  if (auto err = filesystemutil::WriteFile(manifestPath, manifest).err) return errorutil::Wrap(kPrefix, err);
  // A process that is already set is started as it stands, with its own arguments.
  if (!proc) {
    auto process = std::make_unique<processutil::Process>();
    process->AppPath = puppet;
    process->Args = {"apply", "-v", "--detailed-exitcodes", manifestPath, "--logdest", logPath, kNoColour};
    process->User = User;
    process->Detach = true;
    process->Files = {STDIN_FILENO, log.Fd(), log.Fd()};
    proc = std::move(process);
  }
  return errorutil::Wrap(kPrefix, proc->Start());
}

}  // namespace puppet
