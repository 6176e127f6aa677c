/*
 * Runs shell scripts by handing them to bash in an anonymous memory file. The waiting and the
 * detached run share the same steps: reject an empty script, find bash, fill the file, then start
 * bash with the file as descriptor 3. A failure at any step replaces eventMsg_, dropping text
 * added earlier, while success leaves it as it was.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/sysutil/file.h"
#include "qenDuvoAgent/core/native_config_tool.h"

namespace core {
namespace {

// Scripts carry Wi-Fi keys and certificate passwords, and every local user can read a
// process's arguments: bash gets the script as descriptor 3, an anonymous memory file, and
// evaluates it with that descriptor closed, so the script's commands never inherit it.
constexpr char kRunScriptFromFd[] = "eval \"$(</dev/fd/3)\" 3<&-";

// The returned File owns the descriptor, so the caller must keep it until bash has been started.
// Close-on-exec keeps this descriptor out of other programs the agent starts. Linux opens
// /dev/fd/3 afresh at offset 0, so bash reads from the beginning although the file has just been
// written.
errorutil::Result<sysutil::File> ScriptFile(std::string_view script) {
  sysutil::File file(memfd_create("script", MFD_CLOEXEC));
  if (!file) return {{}, errorutil::StepError("creating the script file", errno)};
  if (auto [written, err] = sysutil::WriteAll(file.Fd(), script); err) {
    return {{}, errorutil::Errorf("writing the script file", "{}", err)};
  }
  return {std::move(file), {}};
}

errorutil::Result<std::string> FindBash() { return processutil::FindAppPath({"bash", "/bin/bash"}); }

}  // namespace

errorutil::Result<int> NativeConfigTool::Apply(std::string_view script, std::string_view) {
  constexpr std::string_view kPrefix = "nativeConfigTool.Apply";
  if (script.empty()) {
    eventMsg_ = errorutil::ErrEmptyArguments.Text();
    return {1, errorutil::Wrap(kPrefix, errorutil::ErrEmptyArguments)};
  }
  auto [bash, err] = FindBash();
  if (err) {
    eventMsg_ = "failed to find bash";
    return {1, errorutil::Wrap(kPrefix, err)};
  }

  auto [file, fileErr] = ScriptFile(script);
  // Seeded with the file error, so a script that could not be stored skips the run and is reported
  // by the same branch as a failed one.
  processutil::RunResult run{{}, {}, fileErr};
  if (!run.err) {
    processutil::Process shell;
    shell.AppPath = bash;
    shell.Args = {"-c", kRunScriptFromFd};
    // The first extra file follows the three standard streams and so becomes descriptor 3, the
    // number kRunScriptFromFd reads.
    shell.ExtraFiles = {file.Fd()};
    shell.Timeout = -1;
    run = shell.Run();
  }
  if (run.err) {
    eventMsg_ = "bash: " + run.errOut;
    // Any failing exit status ends up as value 1; the real status survives only in the error text.
    return {1, errorutil::Errorf(kPrefix, "error: {}, error output: {}", run.err, run.errOut)};
  }
  return {0, {}};
}

errorutil::Error NativeConfigTool::ApplyDetach(std::string_view script) {
  constexpr std::string_view kPrefix = "nativeConfigTool.ApplyDetach";
  if (script.empty()) {
    eventMsg_ = errorutil::ErrEmptyArguments.Text();
    // This error carries the short prefix "ApplyDetach", unlike the later ones, and a test checks
    // that text.
    return errorutil::Wrap("ApplyDetach", errorutil::ErrEmptyArguments);
  }
  auto [bash, err] = FindBash();
  if (err) {
    eventMsg_ = "failed to find bash";
    return errorutil::Wrap(kPrefix, err);
  }

  auto [file, startErr] = ScriptFile(script);
  if (!startErr) {
    processutil::Process shell;
    shell.AppPath = bash;
    shell.Args = {"-c", kRunScriptFromFd};
    shell.User = "root";
    shell.Detach = true;
    // Position gives the descriptor number: the agent's own standard streams are 0 to 2 and the
    // script is 3, so the order must not change.
    shell.Files = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, file.Fd()};
    startErr = shell.Start();
  }
  if (startErr) {
    eventMsg_ = "bash: " + startErr.Text();
    return errorutil::Wrap(kPrefix, startErr);
  }
  // Success means only that bash was started; the script's exit status is not reported.
  return {};
}

}  // namespace core
