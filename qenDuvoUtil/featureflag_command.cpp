#include <string>

#include "databaseutil/handle.h"
#include "logger/logger.h"
#include "qenDuvoUtil/options.h"
#include "qenFeatures/features.h"

namespace qenduvoutil {
namespace {

errorutil::Error updateFeatureFlag(databaseutil::IDBHandleFactory& handle, const std::string& name, bool value) {
  if (name.empty()) return errorutil::Errorf("updateFeatureFlag", "empty feature flag name");
  if (auto err = handle.Initialize()) return errorutil::Wrap("updateFeatureFlag", err);
  if (auto err = handle.Insert(databaseutil::KeyValue{name, int64_t{value ? 1 : 0}})) {
    return errorutil::Wrap("updateFeatureFlag", err);
  }
  return {};
}

errorutil::Error processFeatureFlagCommand(const FeatureFlagCommand& command, databaseutil::IDBHandleFactory& handle) {
  if (command.Enable) return updateFeatureFlag(handle, command.Name, true);
  if (command.Disable) return updateFeatureFlag(handle, command.Name, false);
  return errorutil::Errorf("featureflag", "invalid argument");
}

}  // namespace

errorutil::Error FeatureFlagCommand::Execute(const Args&) {
  if (Name.empty()) return errorutil::Errorf("FeatureFlag", "empty feature flag name");
  if (!qenFeatures::Default(Name)) return errorutil::Errorf("FeatureFlag", "invalid feature flag {}", Name);
  const char* action = Enable ? "enabled" : "disabled";
  auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::FeatureFlag);
  if (!err) err = processFeatureFlagCommand(*this, *handle);
  if (err) {
    logger::E("FeatureFlagCommand.Execute: {}", err);
    logger::E("FeatureFlag: action failed: {}", err);
    // The invalid-argument refusal is the user's message as it stands.
    if (!Enable && !Disable) return err;
    return errorutil::Errorf("featureflag", "failed to {} {} feature flag", Enable ? "enable" : "disable", Name);
  }
  logger::D("FeatureFlag: successfully {} {} feature flag", action, Name);
  PrintResult(std::string("successfully ") + action + " " + Name + " feature flag");
  PrintResult(
      "Duvo restart is required for the Feature Flag change to take effect. Use command: sudo qenDuvoUtil service "
      "--restart");
  return {};
}

}  // namespace qenduvoutil
