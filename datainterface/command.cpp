/*
 * Runs a host program to completion through processutil::Process and returns what it printed as
 * one string, and finds where the osquery shell is installed.
 */
#include "datainterface/command.h"

#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "logger/logger.h"

namespace datainterface {

errorutil::Result<std::string> runCommand(const std::string& program, const std::vector<std::string>& args,
                                          int64_t timeoutSeconds) {
  processutil::Process process;
  process.AppPath = program;
  process.Args = args;
  process.Timeout = timeoutSeconds;
  auto [out, errOut, err, exitCode] = process.Run();
  if (err) return {"", errorutil::Wrap("runCommand", err)};
  // One line break goes and no more: "a\n\n" comes back as "a\n", and empty output stays empty
  // because ends_with is false for it.
  if (out.ends_with('\n')) out.pop_back();
  return {std::move(out), {}};
}

std::string GetOSQueryPath() {
  auto [path, err] = processutil::FindAppPath({"osqueryi", "/usr/bin/osqueryi", "/usr/local/bin/osqueryi"});
  if (err) {
    logger::D("GetOSQueryPath: {}", err);
    return "";
  }
  if (path.empty()) logger::D("GetOSQueryPath: osquery not found");
  return path;
}

}  // namespace datainterface
