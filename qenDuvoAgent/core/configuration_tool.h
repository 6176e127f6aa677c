#pragma once
// The tools that apply a generated script: the profile engine's payload tool and the
// upgrader's detached installer. Declared here, below both users, so that core's shell tool
// can implement them without core depending on profile or upgrader.

#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace core {

// Runs a payload's rendered script; one tool per payload operation.
class configurationTool {
 public:
  virtual ~configurationTool() = default;
  // Adds a text to the tool's event message.
  virtual void AddEventMsg(std::string_view text) = 0;
  // Runs the script; name is the payload uuid. The value is the script's exit status.
  virtual errorutil::Result<int> Apply(std::string_view script, std::string_view name) = 0;
  // The gathered event message; empty when nothing went wrong.
  virtual std::string EventMsg() const = 0;
  virtual errorutil::Error InstallDependencies(const std::vector<std::string>& names) = 0;
  virtual errorutil::Error UninstallDependencies(const std::vector<std::string>& names) = 0;
};

// Starts an install script that outlives the agent.
class upgradeTool {
 public:
  virtual ~upgradeTool() = default;
  virtual errorutil::Error ApplyDetach(std::string_view script) = 0;
};

}  // namespace core
