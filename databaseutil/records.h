#pragma once
// Row records of the store's tables, and the JSON form of those the server sends.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// JSON under the server's keys, in field order for ordered_json. Empty lists are written as
// null. Reading, a missing or null key keeps the field's zero value; a key of the wrong type
// throws nlohmann::json::exception (callers catch it where they parse).
namespace json_fields {

template <typename Json, typename T>
void Get(const Json& j, const char* key, T& field) {
  const auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(field);
}

template <typename Json, typename T>
Json List(const std::vector<T>& list) {
  return list.empty() ? Json(nullptr) : Json(list);
}

}  // namespace json_fields

template <typename Json>
void to_json(Json& j, const ScriptEnvironmentVariables& v) {
  j = Json{{"Key", v.Key}, {"Value", v.Value}, {"IsLookup", v.IsLookup}};
}
template <typename Json>
void from_json(const Json& j, ScriptEnvironmentVariables& v) {
  json_fields::Get(j, "Key", v.Key);
  json_fields::Get(j, "Value", v.Value);
  json_fields::Get(j, "IsLookup", v.IsLookup);
}

template <typename Json>
void to_json(Json& j, const SensorLogMessage& v) {
  j = Json{{"message", v.Message}, {"sensorname", v.Name}};
}
template <typename Json>
void from_json(const Json& j, SensorLogMessage& v) {
  json_fields::Get(j, "message", v.Message);
  json_fields::Get(j, "sensorname", v.Name);
}

template <typename Json>
void to_json(Json& j, const ProfileInfo& v) {
  j = Json{{"unique_key", v.ID},
           {"name", v.Name},
           {"version", v.Version},
           {"lock_on_device", v.AllowRemoval},
           {"unlock_password", v.RemovalPassword},
           {"uuid", v.UUID},
           {"payloads", json_fields::List<Json>(v.Payloads)},
           {"ActionType", v.ActionType}};
}
template <typename Json>
void from_json(const Json& j, ProfileInfo& v) {
  json_fields::Get(j, "unique_key", v.ID);
  json_fields::Get(j, "name", v.Name);
  json_fields::Get(j, "version", v.Version);
  json_fields::Get(j, "lock_on_device", v.AllowRemoval);
  json_fields::Get(j, "unlock_password", v.RemovalPassword);
  json_fields::Get(j, "uuid", v.UUID);
  json_fields::Get(j, "payloads", v.Payloads);
  json_fields::Get(j, "ActionType", v.ActionType);
}

template <typename Json>
void to_json(Json& j, const SensorDef& v) {
  j = Json{{"Uuid", v.UUID},
           {"VersionUuid", v.Versionuuid},
           {"Name", v.Name},
           {"QueryType", v.QueryType},
           {"QueryResponseType", v.QueryResponseType},
           {"ExecutionContext", v.ExecutionContext},
           {"TriggerType", v.Triggertype},
           {"EventTriggers", json_fields::List<Json>(v.Eventtriggers)},
           {"TimeOut", v.Timeout},
           {"ExecutionArchitecture", v.ExecutionArch},
           {"ScriptData", v.ScriptData},
           {"ScriptEnvironmentVariables", json_fields::List<Json>(v.ScriptEnv)},
           {"OrganizationGroupUuid", v.OrganizationGroupUUID},
           {"ExecutionResult", v.ExecutionResult},
           {"ExecutedAt", v.ExecutedAt},
           {"ScriptPath", v.ScriptPath},
           {"HasNewResult", v.HasNewResult},
           {"ExecutionLog", v.ExecutionLog}};
}
template <typename Json>
void from_json(const Json& j, SensorDef& v) {
  json_fields::Get(j, "Uuid", v.UUID);
  json_fields::Get(j, "VersionUuid", v.Versionuuid);
  json_fields::Get(j, "Name", v.Name);
  json_fields::Get(j, "QueryType", v.QueryType);
  json_fields::Get(j, "QueryResponseType", v.QueryResponseType);
  json_fields::Get(j, "ExecutionContext", v.ExecutionContext);
  json_fields::Get(j, "TriggerType", v.Triggertype);
  json_fields::Get(j, "EventTriggers", v.Eventtriggers);
  json_fields::Get(j, "TimeOut", v.Timeout);
  json_fields::Get(j, "ExecutionArchitecture", v.ExecutionArch);
  json_fields::Get(j, "ScriptData", v.ScriptData);
  json_fields::Get(j, "ScriptEnvironmentVariables", v.ScriptEnv);
  json_fields::Get(j, "OrganizationGroupUuid", v.OrganizationGroupUUID);
  json_fields::Get(j, "ExecutionResult", v.ExecutionResult);
  json_fields::Get(j, "ExecutedAt", v.ExecutedAt);
  json_fields::Get(j, "ScriptPath", v.ScriptPath);
  json_fields::Get(j, "HasNewResult", v.HasNewResult);
  json_fields::Get(j, "ExecutionLog", v.ExecutionLog);
}

template <typename Json>
void to_json(Json& j, const CertPathsInfo& v) {
  j = Json{{"Paths", v.Paths.empty() ? Json(nullptr) : Json(v.Paths)}};
}
template <typename Json>
void from_json(const Json& j, CertPathsInfo& v) {
  json_fields::Get(j, "Paths", v.Paths);
}

}  // namespace databaseutil
