/*
 * Gathers event text with no separator between additions, in the same eventMsg_ that a failed
 * script run overwrites, and accepts dependency calls without doing anything.
 */
#include "qenDuvoAgent/core/native_config_tool.h"

namespace core {

void NativeConfigTool::AddEventMsg(std::string_view text) {
  if (text.empty()) return;
  eventMsg_ += "profile: ";
  eventMsg_ += text;
}

std::string NativeConfigTool::EventMsg() const { return eventMsg_; }

errorutil::Error NativeConfigTool::InstallDependencies(const std::vector<std::string>&) { return {}; }

errorutil::Error NativeConfigTool::UninstallDependencies(const std::vector<std::string>&) { return {}; }

}  // namespace core
