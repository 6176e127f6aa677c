#pragma once
// Package back ends: the distribution managers (apt, yum, zypper) and the native dpkg and rpm
// back end. Every run is an argument list (no shell), and a package name that is not plain is
// refused before any tool runs, so nothing from the server is read as an option.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/processutil/process.h"

namespace application {

class IPackageManager {
 public:
  virtual ~IPackageManager() = default;
  // Installs the installer files at these absolute paths.
  virtual errorutil::Error Install(const std::vector<std::string>& paths) = 0;
  // Removes the packages of these names.
  virtual errorutil::Error Remove(const std::vector<std::string>& names) = 0;
  // Refreshes the package index.
  virtual errorutil::Error Update() = 0;
};

// A package name the tools take as a name: it starts with a letter or a digit and holds only
// letters, digits, "+", "-", "." and "_".
bool IsPlainPackageName(std::string_view name);

// Runs one program; tests put a recorder in place.
using RunProgram = std::function<processutil::RunResult(const std::string& path, const std::vector<std::string>& args)>;
// `run` itself, or when empty a runner of the real program with the time limit `timeout` in
// seconds (0: the runner's own).
RunProgram Runner(RunProgram run, int64_t timeout);
// Waits between two attempts of a distribution manager; tests note the pause instead.
using Pause = std::function<void(std::chrono::seconds)>;

// One of apt, yum and zypper: its fixed base and the verbs of the three operations.
struct DistributionTool {
  std::string program;
  std::vector<std::string> base;
  std::vector<std::string> updateVerb;
  std::string installVerb;
  std::string removeVerb;
  bool apt = false;  // an apt install that cannot find the package ends at once
};

const DistributionTool& AptTool();
const DistributionTool& YumTool();
const DistributionTool& ZypperTool();

// A distribution manager. A run that ends with exit status 100 (the tool found its package
// database locked) is run again, up to 30 attempts 10 seconds apart.
class DistributionPackageManager : public IPackageManager {
 public:
  explicit DistributionPackageManager(const DistributionTool& tool, Pause pause = {}, RunProgram run = {});

  errorutil::Error Install(const std::vector<std::string>& paths) override;
  errorutil::Error Remove(const std::vector<std::string>& names) override;
  errorutil::Error Update() override;

 private:
  errorutil::Error runWithRetries(const std::vector<std::string>& verb, const std::vector<std::string>& args,
                                  bool installing);

  const DistributionTool& tool_;
  Pause pause_;
  RunProgram run_;
};

// The native back end: "dpkg" or "rpm" run directly with the tool's own arguments.
class NativePackageManager : public IPackageManager {
 public:
  explicit NativePackageManager(std::string defaultMgr, RunProgram run = {});

  errorutil::Error Install(const std::vector<std::string>& paths) override;
  errorutil::Error Remove(const std::vector<std::string>& names) override;
  errorutil::Error Update() override;  // nothing to refresh

 private:
  errorutil::Error runAction(const std::vector<std::string>& actionArgs, const std::vector<std::string>& operands);

  std::string defaultMgr_;
  RunProgram run_;
};

// The back end of a platform family: "debian" apt, "rhel" and "fedora" yum, "suse" zypper,
// any other the native back end of `defaultMgr`.
std::unique_ptr<IPackageManager> PackageManagerFor(const std::string& family, const std::string& defaultMgr);

// The tool's path: its name on the search path, "/bin/<name>" or "/usr/bin/<name>"; empty
// when none exists.
std::string FindTool(const std::string& name);

}  // namespace application
