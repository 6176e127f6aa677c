// Forge modules: installed into and removed from the module folder by puppet itself.
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/puppet/puppet.h"

namespace puppet {
namespace {

// A name that puppet would read as an option is no module; the reason why, or "".
std::string RefusedModule(const std::string& name) {
  // With "--force" as the name, puppet would see one more option and no module.
  return name.starts_with('-') ? "invalid forge module name: " + name : std::string();
}

// Install and uninstall differ in the command word and one option; both name the same module
// folder, so a removal looks where the install put the module.
processutil::RunResult RunModuleCommand(const std::string& puppet, std::string_view command, const std::string& name,
                                        std::string_view option) {
  processutil::Process process;
  process.AppPath = puppet;
  process.Args = {"module", "--verbose", std::string(command), name, std::string(option), "--modulepath",
                  datainterface::GetPuppetForgeModuleDir(), kNoColour};
  process.Timeout = -1;
  return process.Run();
}

}  // namespace

errorutil::Error Puppet::InstallDependencies(const std::vector<std::string>& names) {
  constexpr std::string_view kPrefix = "puppet.InstallDependencies";
  const logger::Trace trace(kPrefix);
  auto [puppet, findErr] = findPuppet(kPrefix);
  if (findErr) return findErr;
  // A failure here is logged and the loop still runs; if the folder is unusable, puppet's own
  // error is what the caller gets.
  if (auto err = filesystemutil::CreateDirectory(datainterface::GetPuppetForgeModuleDir(), true, 0700)) {
    logger::E("puppet.InstallDependencies: {}", err);
  }
  for (const std::string& name : names) {
    if (name.empty()) {
      logger::W("empty forge module provided");
      continue;
    }
    // Ends the list like a failed download does: for "a", "-x", "b", module a stays installed and
    // b is not tried.
    if (const std::string refused = RefusedModule(name); !refused.empty()) {
      eventMsg_ = "puppet dependency: " + refused;
      return errorutil::Errorf(kPrefix, "{}", refused);
    }
    // Puppet fetches the named module alone, so the list has to name whatever that module depends
    // on.
    const processutil::RunResult run = RunModuleCommand(puppet, "install", name, "--ignore-dependencies");
    if (run.err) {
      eventMsg_ = "puppet dependency: " + run.errOut;
      return errorutil::Errorf(kPrefix, "failed to download forge module error: {} output: {}", run.err, run.errOut);
    }
    logger::D("installed puppet forge module {}, output: {}", name, run.out);
  }
  return {};
}

// Works through the whole list whatever fails. The result is then still success, and the event
// message, overwritten each time, tells of the last failure alone.
errorutil::Error Puppet::UninstallDependencies(const std::vector<std::string>& names) {
  constexpr std::string_view kPrefix = "puppet.UninstallDependencies";
  const logger::Trace trace(kPrefix);
  auto [puppet, findErr] = findPuppet(kPrefix);
  if (findErr) return findErr;
  for (const std::string& name : names) {
    if (const std::string refused = RefusedModule(name); !refused.empty()) {
      eventMsg_ = "puppet dependency: " + refused;
      logger::E("{}: {}", kPrefix, refused);
      continue;
    }
    // With "--force" puppet removes a module even if others depend on it or its files were
    // changed, so the order of the list does not matter.
    const processutil::RunResult run = RunModuleCommand(puppet, "uninstall", name, "--force");
    if (run.err) {
      eventMsg_ = "puppet dependency: " + run.errOut;
      const auto err = errorutil::Errorf(kPrefix, "failed to remove forge module error: {} output: {}", run.err, run.errOut);
      logger::E("error: {} output: {}", err, run.out);
      continue;
    }
    logger::D("removed puppet forge module {}, output: {}", name, run.out);
  }
  return {};
}

}  // namespace puppet
