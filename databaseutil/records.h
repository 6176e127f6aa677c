#pragma once
// Row records of the store's tables; their JSON form is in records_json.h.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // a profile carries its payloads as JSON

namespace databaseutil {

// A row of ProfilePayload.
struct PayloadInfo {
  std::string UDID;
  std::string ProfileID;
  std::string PayloadType;  // column Type
  std::string VarData;
  bool operator==(const PayloadInfo&) const = default;
};

// A row of Profile and the server's profile record; RemovalPassword, Payloads and ActionType
// are not stored.
struct ProfileInfo {
  std::string ID;
  std::string Name;
  int32_t Version = 0;
  bool AllowRemoval = false;
  std::string RemovalPassword;
  std::string UUID;
  std::vector<nlohmann::json> Payloads;
  int32_t ActionType = 0;
  bool operator==(const ProfileInfo&) const = default;
};

// A row of TaskHistory.
struct TaskInfo {
  std::string Name;
  int32_t Interval = 0;
  int64_t LastRunTime = 0;
  int64_t NextRunTime = 0;
  int32_t LastStatus = 0;
  std::string LastTransactionID;
  bool operator==(const TaskInfo&) const = default;
};

struct ScriptEnvironmentVariables {
  std::string Key;
  std::string Value;
  bool IsLookup = false;
  bool operator==(const ScriptEnvironmentVariables&) const = default;
};

struct SensorLogMessage {
  std::string Message;
  std::string Name;
  bool operator==(const SensorLogMessage&) const = default;
};

// A row of Sensor and the server's sensor definition; ScriptData and OrganizationGroupUUID
// are not stored, Eventtriggers, ScriptEnv and ExecutionLog are stored encoded.
struct SensorDef {
  std::string UUID;
  std::string Versionuuid;
  std::string Name;
  std::string QueryType;
  std::string QueryResponseType;
  std::string ExecutionContext;
  std::string Triggertype;
  std::vector<std::string> Eventtriggers;
  int32_t Timeout = 0;
  std::string ExecutionArch;
  std::string ScriptData;
  std::vector<ScriptEnvironmentVariables> ScriptEnv;
  std::string OrganizationGroupUUID;
  std::string ExecutionResult;
  std::string ExecutedAt;
  std::string ScriptPath;
  bool HasNewResult = false;
  SensorLogMessage ExecutionLog;
  bool operator==(const SensorDef&) const = default;
};

// A row of ActionStore (whose columns hold ResourceType third).
struct DSMActionInfo {
  std::string ActionUUID;
  std::string ResourceUUID;
  std::string ActionType;
  std::string ActionCategory;
  std::string Version;
  std::string ResourceType;
  std::string Status;
  std::string VarData;
  bool operator==(const DSMActionInfo&) const = default;
};

// A row of ManagedApps.
struct ManagedAppInfo {
  std::string AppID;
  std::string PackageID;
  std::string Name;
  std::string Version;
  std::string VersionID;
  std::string SourceType;
  std::string InternalVersion;
  std::string Status;
  bool RemoveOnUnenroll = false;
  bool DesiredStateMgmt = false;  // column DesiredStateManagement
  std::string VarData;
  bool operator==(const ManagedAppInfo&) const = default;
};

// Certificate paths grouped by registration name, kept as JSON under a GenericData key.
struct CertPathsInfo {
  std::map<std::string, std::vector<std::string>> Paths;
  bool operator==(const CertPathsInfo&) const = default;
};

inline constexpr char kNonDuvoCertPathsKey[] = "NonDuvoCertPaths";

}  // namespace databaseutil
