#pragma once
// The nine tables of the store, selected by number.

#include <string_view>

namespace databaseutil {

enum class DBTable : int {
  AgentSettings = 0,
  GenericData = 1,
  ProfilePayload = 2,
  Profile = 3,
  TaskHistory = 4,
  Sensor = 5,
  ActionStore = 6,
  ManagedApps = 7,
  FeatureFlag = 8,
};

inline constexpr int kTableCount = 9;

inline constexpr bool IsValid(DBTable table) {
  return static_cast<int>(table) >= 0 && static_cast<int>(table) < kTableCount;
}

// The table's name; "unknown" outside the nine tables.
std::string_view String(DBTable table);

}  // namespace databaseutil
