/*
 * Builds the command lines of the package tools and runs them. Each install or removal first
 * checks its operands, then puts fixed options, verb and operands into one argument list and hands
 * it to the stored runner. The distribution back end repeats a run that ends with the locked
 * status; the native one runs once. PackageManagerFor picks the back end, and failures come back
 * as error values labelled with the operation.
 */
#include "qenDuvoAgent/application/packagemanager.h"

#include <thread>

#include "commonUtils/errorutil/text.h"
#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/spawn.h"
#include "qenDuvoAgent/application/runfailure.h"

namespace application {
namespace {

// Counts runs, not pauses: 30 runs have 29 pauses between them, so up to 290 seconds of waiting on
// top of the runs themselves.
constexpr int kLockedAttempts = 30;
constexpr std::chrono::seconds kLockedPause{10};
constexpr int kLockedStatus = 100;
// A distribution manager may fetch and unpack a large package: far beyond the default limit.
constexpr int64_t kDistributionTimeoutSeconds = 3600;

// Compares plain ASCII ranges, so the result does not depend on the locale and bytes of accented
// letters are refused.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Each operand must be what it claims to be before any tool sees it.
errorutil::Error CheckNames(const std::vector<std::string>& names) {
  // This gives an empty first name a message of its own; an empty name further on fails the
  // plain-name check in the loop.
  if (names.empty() || names.front().empty()) return errorutil::Error("empty package name");
  for (const std::string& name : names) {
    if (!IsPlainPackageName(name)) return errorutil::Error("invalid package name " + errorutil::Quote(name));
  }
  return {};
}

errorutil::Error CheckPaths(const std::vector<std::string>& paths) {
  if (paths.empty() || paths.front().empty()) return errorutil::Error("empty installer path");
  for (const std::string& path : paths) {
    // The leading slash keeps a path from being read as an option, and makes apt-get take it as a
    // local file, not as a package to look up.
    if (path.front() != '/') return errorutil::Error("installer path not absolute: " + errorutil::Quote(path));
  }
  return {};
}

}  // namespace

RunProgram Runner(RunProgram run, int64_t timeout) {
  // A runner that was passed in is used as it is, and the timeout is then ignored.
  if (run) return run;
  // The timeout is captured by value because the returned function outlives this call.
  return [timeout](const std::string& path, const std::vector<std::string>& args) {
    processutil::Process process;
    process.AppPath = path;
    process.Args = args;
    process.Timeout = timeout;
    return process.Run();
  };
}

// "libstdc++6" passes. "-y" fails on its first character, and "curl:amd64" fails on the colon.
bool IsPlainPackageName(std::string_view name) {
  if (name.empty() || !IsAlnum(name.front())) return false;
  for (const char c : name) {
    if (!IsAlnum(c) && c != '+' && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

std::string FindTool(const std::string& name) {
  auto [path, err] = processutil::FindAppPath({name, "/bin/" + name, "/usr/bin/" + name});
  return err ? std::string() : path;
}

// The tool is a function-local static because the package manager keeps only a reference to it,
// which must stay valid as long as that manager lives.
const DistributionTool& AptTool() {
  // Nobody is there to answer a prompt: --assume-yes accepts the questions, and --force-confold
  // keeps a locally changed configuration file where dpkg would otherwise ask.
  static const DistributionTool tool{"apt-get",
                                     {"--option=Dpkg::Options::=--force-confold",
                                      "--option=Dpkg::Options::=--force-unsafe-io", "--assume-yes", "--quiet"},
                                     {"update"},
                                     "install",
                                     "remove",
                                     true};
  return tool;
}

const DistributionTool& YumTool() {
  // "clean expire-cache" fetches nothing itself; it marks the cached metadata as expired, so a
  // later yum run checks it again.
  static const DistributionTool tool{
      "yum", {"--assumeyes", "--debuglevel=1"}, {"clean", "expire-cache"}, "install", "remove", false};
  return tool;
}

const DistributionTool& ZypperTool() {
  // These are zypper's global options, which must stand before the subcommand; runWithRetries puts
  // the base first for that reason.
  static const DistributionTool tool{"zypper", {"--quiet", "--non-interactive"}, {"refresh"}, "install", "remove",
                                     false};
  return tool;
}

DistributionPackageManager::DistributionPackageManager(const DistributionTool& tool, Pause pause, RunProgram run)
    : tool_(tool),
      pause_(pause ? std::move(pause) : Pause([](std::chrono::seconds s) { std::this_thread::sleep_for(s); })),
      run_(Runner(std::move(run), kDistributionTimeoutSeconds)) {}

errorutil::Error DistributionPackageManager::Install(const std::vector<std::string>& paths) {
  if (auto err = CheckPaths(paths)) return errorutil::Wrap(tool_.program + " install", err);
  return runWithRetries({tool_.installVerb}, paths, true);
}

errorutil::Error DistributionPackageManager::Remove(const std::vector<std::string>& names) {
  if (auto err = CheckNames(names)) return errorutil::Wrap(tool_.program + " remove", err);
  return runWithRetries({tool_.removeVerb}, names, false);
}

errorutil::Error DistributionPackageManager::Update() { return runWithRetries(tool_.updateVerb, {}, false); }

// Needs a verb of at least one word, since the error label uses the first: a failed yum update is
// reported under "yum clean".
errorutil::Error DistributionPackageManager::runWithRetries(const std::vector<std::string>& verb,
                                                            const std::vector<std::string>& args, bool installing) {
  // Removing "foo" with zypper gives the arguments --quiet, --non-interactive, remove, foo, in
  // that order.
  std::vector<std::string> line = tool_.base;
  line.insert(line.end(), verb.begin(), verb.end());
  line.insert(line.end(), args.begin(), args.end());
  const std::string program = FindTool(tool_.program);
  const std::string label = tool_.program + " " + verb.front();
  // A missing tool fails at once, since waiting would not make it appear.
  if (program.empty()) return errorutil::Errorf(label, "{} not found", tool_.program);
  for (int attempt = 1;; ++attempt) {
    const processutil::RunResult result = run_(program, line);
    if (!result.err) return {};
    // apt-get uses status 100 for errors in general, so an unknown package would look like a
    // locked database and be retried to the end. Both output streams are searched for the message.
    const bool notFound =
        tool_.apt && installing && (result.out + result.errOut).find("Unable to locate package") != std::string::npos;
    // A status other than 100 ends the loop on the first failure. With 100 each time, attempt 29
    // still pauses, and attempt 30 returns the error without another wait.
    if (result.exitCode != kLockedStatus || notFound || attempt >= kLockedAttempts) {
      return errorutil::Errorf(label, "{}", RunFailure(result));
    }
    pause_(kLockedPause);
  }
}

NativePackageManager::NativePackageManager(std::string defaultMgr, RunProgram run)
    : defaultMgr_(std::move(defaultMgr)), run_(Runner(std::move(run), 0)) {}

errorutil::Error NativePackageManager::Install(const std::vector<std::string>& paths) {
  constexpr std::string_view kPrefix = "nativePackageManager.Install";
  if (auto err = CheckPaths(paths)) return errorutil::Wrap(kPrefix, err);
  static const std::vector<std::string> dpkg{"-i"};
  // --nodeps makes rpm skip its dependency check, so the package installs even when something it
  // requires is absent.
  static const std::vector<std::string> rpm{"-ivh", "--nodeps"};
  return errorutil::Wrap(kPrefix, runAction(defaultMgr_ == "rpm" ? rpm : dpkg, paths));
}

errorutil::Error NativePackageManager::Remove(const std::vector<std::string>& names) {
  constexpr std::string_view kPrefix = "nativePackageManager.Remove";
  if (auto err = CheckNames(names)) return errorutil::Wrap(kPrefix, err);
  // dpkg -r removes the package but leaves its configuration files on the device.
  static const std::vector<std::string> dpkg{"-r"};
  static const std::vector<std::string> rpm{"-e"};
  return errorutil::Wrap(kPrefix, runAction(defaultMgr_ == "rpm" ? rpm : dpkg, names));
}

errorutil::Error NativePackageManager::Update() { return {}; }

// One run without a retry: a locked package database is reported to the caller straight away.
errorutil::Error NativePackageManager::runAction(const std::vector<std::string>& actionArgs,
                                                 const std::vector<std::string>& operands) {
  std::vector<std::string> args = actionArgs;
  args.insert(args.end(), operands.begin(), operands.end());
  // A missing tool is the runner's own failure, as for any other run.
  const processutil::RunResult result = run_(FindTool(defaultMgr_), args);
  if (!result.err) return {};
  return errorutil::Errorf("runAction", "{}", RunFailure(result));
}

// The family decides first: "debian" gives apt even if the default manager is "rpm". The default
// manager matters only for a family not listed here.
std::unique_ptr<IPackageManager> PackageManagerFor(const std::string& family, const std::string& defaultMgr) {
  if (family == "debian") return std::make_unique<DistributionPackageManager>(AptTool());
  if (family == "rhel" || family == "fedora") return std::make_unique<DistributionPackageManager>(YumTool());
  if (family == "suse") return std::make_unique<DistributionPackageManager>(ZypperTool());
  return std::make_unique<NativePackageManager>(defaultMgr);
}

}  // namespace application
