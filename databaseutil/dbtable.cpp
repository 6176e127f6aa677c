/*
 * Turns a table number into its name, checking the range before the array is indexed.
 */
#include "databaseutil/dbtable.h"

#include <array>

namespace databaseutil {

std::string_view String(DBTable table) {
  // Order follows the enumerators' numbers: index 8 must be FeatureFlag.
  static constexpr std::array<std::string_view, kTableCount> kNames = {
      "AgentSettings", "GenericData", "ProfilePayload", "Profile",     "TaskHistory",
      "Sensor",        "ActionStore", "ManagedApps",    "FeatureFlag",
  };
  return IsValid(table) ? kNames[static_cast<size_t>(table)] : "unknown";
}

}  // namespace databaseutil
