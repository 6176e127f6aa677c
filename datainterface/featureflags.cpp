/*
 * Decides whether a feature is on, from the built-in default and a stored row that can override
 * it.
 */
#include "datainterface/featureflags.h"

#include "datainterface/settingsstore.h"
#include "qenFeatures/features.h"

namespace datainterface {

errorutil::Result<bool> getOverrideFeatureFlagStatus(databaseutil::IDBHandleFactory& handle,
                                                     const std::string& name) {
  if (auto err = handle.Initialize()) return {false, errorutil::Wrap("getOverrideFeatureFlagStatus", err)};
  auto [value, err] = databaseutil::ReadAs<int64_t>(handle, name);
  if (err) return {false, errorutil::Wrap("getOverrideFeatureFlagStatus", err)};
  return {value != 0, {}};
}

bool IsFeatureEnabled(const std::string& name) {
  // Names outside the table end here, before the store is opened, so a stored row cannot turn on
  // an unknown feature.
  const auto enabledByDefault = qenFeatures::Default(name);
  if (!enabledByDefault) return false;
  auto [stored, err] =
      getOverrideFeatureFlagStatus(*NewTableHandle(databaseutil::DBTable::FeatureFlag), name);
  // With a default of true, a stored 0 gives false, and a missing row gives true.
  return err ? *enabledByDefault : stored;
}

}  // namespace datainterface
