#include "qenDuvoAgent/core/native_config_tool.h"

namespace core {

errorutil::Result<int> NativeConfigTool::Apply(std::string_view, std::string_view) {
  return {1, errorutil::NotAvailable("nativeConfigTool.Apply")};
}

errorutil::Error NativeConfigTool::ApplyDetach(std::string_view) {
  return errorutil::NotAvailable("nativeConfigTool.ApplyDetach");
}

}  // namespace core
