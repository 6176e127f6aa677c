/*
 * Finds the puppet program and runs "puppet apply" on manifests, either one given as text or those
 * kept in a folder. Both paths end in executeManifest, which passes an open file to puppet and
 * sorts the outcome into an exit status or an error. Puppet::Apply writes a temporary manifest,
 * runs it, removes it and leaves puppet's complaints in the event message. ReapplyManifest has no
 * such object: it logs each outcome and returns the last failure.
 */
#include "qenDuvoAgent/puppet/puppet.h"

#include <fcntl.h>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "logger/trace.h"

namespace puppet {
namespace {

// Puppet reads the manifest from descriptor 3: the file that was written or checked, even if
// its name in the service account's folder is swapped meanwhile.
constexpr char kManifestFromFd[] = "/dev/fd/3";

// A puppet that ran and failed has its status in `code` and no `err`; `err` is for a run without a
// status, with `code` set to 1.
struct ManifestRun {
  std::string out;
  std::string errOut;
  int code = 0;
  errorutil::Error err;
};

// One "puppet apply" of the manifest open as `manifest`; `path` names it in the log.
ManifestRun executeManifest(const std::string& puppet, const std::string& path, const sysutil::File& manifest) {
  processutil::Process process;
  process.AppPath = puppet;
  process.Args = {"apply", "-v", "--detailed-exitcodes", kManifestFromFd, "--modulepath",
                  datainterface::GetPuppetForgeModuleDir(), kNoColour};
  // The first extra file becomes descriptor 3 in the child, after the three standard streams.
  // kManifestFromFd relies on that, so another file must not be put before it.
  process.ExtraFiles = {manifest.Fd()};
  process.Timeout = -1;
  processutil::RunResult run = process.Run();
  if (!run.err) {
    logger::I("puppet execution for [{}] success, output: {}", path, run.out);
    return {std::move(run.out), std::move(run.errOut), 0, {}};
  }
  logger::I("executeManifest: puppet execution for [{}], status : {}, output: {}", path, run.err, run.errOut);
  // A nonzero status also arrives as run.err. It is passed on as a plain code, because 2 means
  // success with changes made: that run returns 2 and no error.
  if (run.exitCode) return {std::move(run.out), std::move(run.errOut), *run.exitCode, {}};
  return {std::move(run.out), std::move(run.errOut), 1, errorutil::Errorf("executeManifest", "{}", run.err)};
}

// The manifest as a new file at `path`, 0600 and the service account's, left open.
errorutil::Result<sysutil::File> WriteManifest(const std::string& path, std::string_view manifest) {
  auto [file, err] = filesystemutil::CreateFile(path, true, true, 0600);
  // The write leaves the position at the end of the file. Puppet still reads it from the start,
  // because opening /dev/fd/3 on Linux opens the file anew at offset 0.
  if (!err) err = sysutil::WriteAll(file.Fd(), manifest).err;
  if (err) return {{}, err};
  return {std::move(file), {}};
}

}  // namespace

errorutil::Result<std::string> GetPuppetAppPath() {
  auto found = processutil::FindAppPath({"puppet", "/usr/bin/puppet", "/usr/local/bin/puppet", "/opt/puppetlabs/bin/puppet"});
  if (found.err) logger::E("GetPuppetAppPath: failed to find puppet in PATH error");
  return found;
}

void Puppet::AddEventMsg(std::string_view text) {
  if (text.empty()) return;
  eventMsg_ += "profile: ";
  eventMsg_ += text;
}

std::string Puppet::EventMsg() const { return eventMsg_; }

errorutil::Result<std::string> Puppet::findPuppet(std::string_view prefix) {
  auto found = GetPuppetAppPath();
  if (found.err) {
    eventMsg_ = "failed to find puppet";
    found.err = errorutil::Wrap(prefix, found.err);
  }
  return found;
}

errorutil::Result<int> Puppet::Apply(std::string_view manifest, std::string_view name) {
  constexpr std::string_view kPrefix = "puppet.Apply";
  const logger::Trace trace(kPrefix);
  auto [puppet, findErr] = findPuppet(kPrefix);
  if (findErr) return {1, findErr};
  // Comes after the lookup, so a missing puppet is reported even when the arguments are bad too.
  if (manifest.empty() || !sysutil::IsEntryName(name)) return {1, errorutil::Errorf(kPrefix, "empty argument provided")};

  const std::string path = errorutil::JoinPath({datainterface::GetPuppetManifestDir(), std::string(name) + ".pp"});
  auto [file, writeErr] = WriteManifest(path, manifest);
  ManifestRun run;
  if (!writeErr) run = executeManifest(puppet, path, file);
  // Runs after a failed write as well, so a half-written manifest does not stay behind. A failed
  // removal is logged and does not change the result.
  if (auto err = sysutil::RemoveEntry(path)) logger::D("puppet.Apply: {}", err);
  if (writeErr) {
    eventMsg_ = "puppet apply: " + writeErr.Text();
    return {1, errorutil::Wrap(kPrefix, writeErr)};
  }
  // Set by the error output, not by the status: a run that ends with 0 or 2 but printed warnings
  // there leaves them as the event message.
  if (!run.errOut.empty()) eventMsg_ = "puppet apply: " + run.errOut;
  return {run.code, errorutil::Wrap(kPrefix, run.err)};
}

errorutil::Error ReapplyManifest() {
  constexpr std::string_view kPrefix = "ReapplyManifest";
  auto [puppet, findErr] = GetPuppetAppPath();
  if (findErr) return errorutil::Wrap(kPrefix, findErr);
  const std::string folder = datainterface::GetPuppetPersistManifestDir();
  if (!filesystemutil::Exists(folder)) return {};
  auto [paths, listErr] = filesystemutil::GetFileList(folder, "*");
  if (listErr) return errorutil::Wrap(kPrefix, listErr);

  errorutil::Error last;
  for (const std::string& path : paths) {
    auto [file, openErr] = sysutil::OpenFile(path, O_RDONLY);
    // A file that cannot be opened takes the shape of a run that could not start, so one branch
    // below handles both and the loop goes on.
    ManifestRun run = openErr ? ManifestRun{{}, {}, 1, openErr} : executeManifest(puppet, path, file);
    if (run.err) {
      logger::E("ReapplyManifest: file: {} :: error {}", path, run.err);
      last = run.err;
    } else if (run.code != 0 && run.code != 2) {
      logger::E("ReapplyManifest: file: {} :: exit status: {} :: error: {}", path, run.code, run.errOut);
      last = errorutil::Errorf(kPrefix, "{}", run.errOut);
    } else {
      logger::I("puppet execution for [{}] success, output: {} exit status: {}", path, run.out, run.code);
    }
  }
  // With three manifests of which the second fails, its error comes back although the third
  // succeeded.
  return last;
}

}  // namespace puppet
