#pragma once
// The shell configuration tool: runs scripts with bash. Usable from its zero value; one per
// payload operation or upgrade attempt, used by one task at a time. Bash reads the script
// from a descriptor, never from its command line, which every local user can read.

#include <string>
#include <string_view>
#include <vector>

#include "qenDuvoAgent/core/configuration_tool.h"

namespace core {

class NativeConfigTool final : public configurationTool, public upgradeTool {
 public:
  // Appends "profile: " + text; an empty text adds nothing.
  void AddEventMsg(std::string_view text) override;
  // Runs the script with bash and waits; the name is not used. Value 0 on success, 1 on failure.
  errorutil::Result<int> Apply(std::string_view script, std::string_view name) override;
  std::string EventMsg() const override;
  // Bash scripts carry no dependencies: both do nothing and succeed.
  errorutil::Error InstallDependencies(const std::vector<std::string>& names) override;
  errorutil::Error UninstallDependencies(const std::vector<std::string>& names) override;
  // Starts the script with bash as root in a new session and does not wait for it.
  errorutil::Error ApplyDetach(std::string_view script) override;

 private:
  std::string eventMsg_;
};

}  // namespace core
