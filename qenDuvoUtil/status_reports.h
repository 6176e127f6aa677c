#pragma once
// The reports of the status command, read from the local store and the host. Each report is
// a list of records (or one record) that EncodeReport turns into the printed JSON.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"

namespace qenduvoutil {

struct EnrollStatus {
  std::string status;  // "Enrolled" or "Not Enrolled"
  std::string currentGroup;
  std::string currentUser;
  std::string server;
};

struct DependencyStatus {
  std::string name;
  std::string state;     // "Installed" or "Not Installed"
  std::string priority;  // "Required" or "Optional"
};

struct ProfileStatus {
  std::string name;
  std::string state;
  int32_t version = 0;
};

struct AppStatus {
  std::string name;
  std::string state;
  std::string version;
};

struct FeatureFlagStatus {
  std::string name;
  bool status = false;
};

// Members in the report's order; empty texts and zero versions are left out where the
// report says so.
nlohmann::ordered_json ToJSON(const EnrollStatus& record);
nlohmann::ordered_json ToJSON(const DependencyStatus& record);
nlohmann::ordered_json ToJSON(const ProfileStatus& record);
nlohmann::ordered_json ToJSON(const AppStatus& record);
nlohmann::ordered_json ToJSON(const FeatureFlagStatus& record);

// A report list; a list that received no element is null.
template <typename Record>
nlohmann::ordered_json ListJSON(const std::vector<Record>& records) {
  if (records.empty()) return nullptr;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Record& record : records) list.push_back(ToJSON(record));
  return list;
}

EnrollStatus enrollmentStatus();

// The prerequisites in their fixed order; a lookup failure only goes to the debug log.
std::vector<DependencyStatus> dependencyStatus();
struct AppLookup {
  std::string name;
  std::string state;
  std::string priority;
  errorutil::Error err;
};
AppLookup getAppStatus(const std::string& name);

// Every stored profile but the settings document; the settings document alone gives one
// record with no member.
errorutil::Result<std::vector<ProfileStatus>> profileStatus();

// Managed apps after a scan of what is still installed; an unreadable or empty table gives none.
std::vector<AppStatus> appStatus();

// Every known feature flag with the device's stored override applied.
std::map<std::string, bool> GetFeatureFlagList();
std::map<std::string, bool> getFeatureFlagList(databaseutil::IDBHandleFactory& handle);

// The enrollment records of GenericData; empty when missing or unreadable (logged).
std::string GetCurrentEnrollmentGroupID();
std::string getCurrentEnrollmentGroupID(databaseutil::IDBHandleFactory& handle);
std::string GetCurrentEnrolledUserName();
std::string getCurrentEnrolledUser(databaseutil::IDBHandleFactory& handle);

}  // namespace qenduvoutil
