/*
 * Describes at compile time how each record maps to its table, through one RecordFields
 * specialisation per record type. Each holds a tuple of Field entries, whose member pointers let
 * generic code walk a record without naming its members. Fields with a column go to the store,
 * fields with a JSON key to the JSON, and many have just one of the two. Where a member can't be
 * stored as it is, Encode makes a second object holding the column text and Decode carries it
 * back. Nothing here runs SQL or parses JSON itself.
 */
#pragma once
// Each record's fields, written once: the column that stores a field (and whether an update
// writes it) and the key under which the server's JSON carries it. The statements' column
// lists, the binds, the reads (by column name) and the JSON conversion all follow these
// tables.

#include <string_view>
#include <tuple>

#include "databaseutil/dbtable.h"
#include "databaseutil/records.h"
#include "databaseutil/sensor_columns.h"

namespace databaseutil {

// A field of `Owner`: the record itself or, for a column stored encoded, its encoded form.
// An empty column is not stored; an empty JSON key is not in the JSON.
template <typename Owner, typename T>
struct Field {
  using OwnerType = Owner;
  using ValueType = T;
  // Must match the table's column name, since reads look columns up by it.
  std::string_view column;
  std::string_view json;
  // Points into Owner, so generic code has to apply it to the right object: the record, or the
  // result of Encode when OwnerType is the encoded form.
  T Owner::*member;
  // False keeps the column out of updates while inserts still fill it; ScriptPath of SensorDef is
  // the one entry here that uses this.
  bool updated = true;  // an update writes it (the column it selects by never)
};

// Records whose columns hold their fields as they are.
template <typename Row>
struct PlainColumns {
  // An empty type with do-nothing conversions, so generic code can call Encode and Decode for
  // every record without a special case.
  struct Encoded {};
  static Encoded Encode(const Row&) { return {}; }
  static void Decode(const Encoded&, Row&) {}
};

// Declared without a body: using a record type that has no specialisation fails to compile instead
// of going wrong at run time.
template <typename Row>
struct RecordFields;

// No entry has a JSON key, so these rows exist for the store only. UDID serves both reads and
// writes, which means that the payloads of one profile can't be selected through the key.
template <>
struct RecordFields<PayloadInfo> : PlainColumns<PayloadInfo> {
  static constexpr DBTable kTable = DBTable::ProfilePayload;
  static constexpr std::string_view kKey = "UDID";  // a read selects by this column
  // and an update or a delete by this one
  static constexpr std::string_view kWriteKey = "UDID";
  static constexpr auto kFields = std::make_tuple(
      Field<PayloadInfo, std::string>{"UDID", "", &PayloadInfo::UDID},
      Field<PayloadInfo, std::string>{"ProfileID", "", &PayloadInfo::ProfileID},
      Field<PayloadInfo, std::string>{"Type", "", &PayloadInfo::PayloadType},
      Field<PayloadInfo, std::string>{"VarData", "", &PayloadInfo::VarData});
};

// Some members travel only in the JSON: RemovalPassword, Payloads and ActionType have no column,
// so a profile read back from the store doesn't carry them.
template <>
struct RecordFields<ProfileInfo> : PlainColumns<ProfileInfo> {
  static constexpr DBTable kTable = DBTable::Profile;
  static constexpr std::string_view kKey = "ID";
  static constexpr std::string_view kWriteKey = "ID";
  // Of the eight entries five have a column. An insert therefore fills ID, Name, Version,
  // AllowRemoval and UUID, while an update sets the last four and selects by ID.
  static constexpr auto kFields = std::make_tuple(
      Field<ProfileInfo, std::string>{"ID", "unique_key", &ProfileInfo::ID},
      Field<ProfileInfo, std::string>{"Name", "name", &ProfileInfo::Name},
      Field<ProfileInfo, int32_t>{"Version", "version", &ProfileInfo::Version},
      Field<ProfileInfo, bool>{"AllowRemoval", "lock_on_device", &ProfileInfo::AllowRemoval},
      Field<ProfileInfo, std::string>{"", "unlock_password", &ProfileInfo::RemovalPassword},
      Field<ProfileInfo, std::string>{"UUID", "uuid", &ProfileInfo::UUID},
      Field<ProfileInfo, std::vector<nlohmann::json>>{"", "payloads", &ProfileInfo::Payloads},
      Field<ProfileInfo, int32_t>{"", "ActionType", &ProfileInfo::ActionType});
};

// Stored only, with no JSON keys. The task's name is its key, so an update can't rename a task: it
// would look for the new name instead.
template <>
struct RecordFields<TaskInfo> : PlainColumns<TaskInfo> {
  static constexpr DBTable kTable = DBTable::TaskHistory;
  static constexpr std::string_view kKey = "Name";
  static constexpr std::string_view kWriteKey = "Name";
  // The two run times are 64-bit while Interval and LastStatus are 32-bit; each type here must be
  // that of the member it points to, or the entry doesn't compile.
  static constexpr auto kFields = std::make_tuple(
      Field<TaskInfo, std::string>{"Name", "", &TaskInfo::Name},
      Field<TaskInfo, int32_t>{"Interval", "", &TaskInfo::Interval},
      Field<TaskInfo, int64_t>{"LastRunTime", "", &TaskInfo::LastRunTime},
      Field<TaskInfo, int64_t>{"NextRunTime", "", &TaskInfo::NextRunTime},
      Field<TaskInfo, int32_t>{"LastStatus", "", &TaskInfo::LastStatus},
      Field<TaskInfo, std::string>{"LastTransactionID", "", &TaskInfo::LastTransactionID});
};

// The one record with encoded columns, so it supplies its own Encode and Decode instead of taking
// those of PlainColumns. ScriptData and OrganizationGroupUUID have no column and are lost to a
// sensor read from the store.
template <>
struct RecordFields<SensorDef> {
  static constexpr DBTable kTable = DBTable::Sensor;
  static constexpr std::string_view kKey = "UUID";
  static constexpr std::string_view kWriteKey = "UUID";
  using Encoded = SensorColumns;
  // Has to run before the values are bound, because the entries owned by SensorColumns point into
  // its result.
  static Encoded Encode(const SensorDef& sensor) { return EncodeSensorColumns(sensor); }
  // The way back after a read: the column texts must be filled in first, then the structured
  // members of the sensor are set from them.
  static void Decode(const Encoded& columns, SensorDef& sensor) { DecodeSensorColumns(columns, sensor); }
  // Event triggers, environment variables and the execution log each take two entries: one on
  // SensorDef with only a JSON key, one on SensorColumns with only a column. Eventtriggers, for
  // instance, stores the encoded text, while the JSON key EventTriggers carries the list itself.
  // Changing one of these members means keeping both entries in step.
  static constexpr auto kFields = std::make_tuple(
      Field<SensorDef, std::string>{"UUID", "Uuid", &SensorDef::UUID},
      Field<SensorDef, std::string>{"VersionUUID", "VersionUuid", &SensorDef::Versionuuid},
      Field<SensorDef, std::string>{"Name", "Name", &SensorDef::Name},
      Field<SensorDef, std::string>{"QueryType", "QueryType", &SensorDef::QueryType},
      Field<SensorDef, std::string>{"QueryResponseType", "QueryResponseType", &SensorDef::QueryResponseType},
      Field<SensorDef, std::string>{"ExecutionContext", "ExecutionContext", &SensorDef::ExecutionContext},
      Field<SensorDef, std::string>{"TriggerType", "TriggerType", &SensorDef::Triggertype},
      Field<SensorDef, std::vector<std::string>>{"", "EventTriggers", &SensorDef::Eventtriggers},
      Field<SensorColumns, std::string>{"Eventtriggers", "", &SensorColumns::eventTriggers},
      Field<SensorDef, int32_t>{"TimeOut", "TimeOut", &SensorDef::Timeout},
      Field<SensorDef, std::string>{"ExecutionArch", "ExecutionArchitecture", &SensorDef::ExecutionArch},
      Field<SensorDef, std::string>{"", "ScriptData", &SensorDef::ScriptData},
      Field<SensorDef, std::vector<ScriptEnvironmentVariables>>{"", "ScriptEnvironmentVariables",
                                                                &SensorDef::ScriptEnv},
      Field<SensorColumns, std::string>{"EnvVariables", "", &SensorColumns::envVariables},
      Field<SensorDef, std::string>{"", "OrganizationGroupUuid", &SensorDef::OrganizationGroupUUID},
      Field<SensorDef, std::string>{"ExecutionResult", "ExecutionResult", &SensorDef::ExecutionResult},
      Field<SensorDef, std::string>{"ExecutedAt", "ExecutedAt", &SensorDef::ExecutedAt},
      // The script stays where it was first written.
      Field<SensorDef, std::string>{"ScriptPath", "ScriptPath", &SensorDef::ScriptPath, false},
      Field<SensorDef, bool>{"HasNewResult", "HasNewResult", &SensorDef::HasNewResult},
      Field<SensorDef, SensorLogMessage>{"", "ExecutionLog", &SensorDef::ExecutionLog},
      Field<SensorColumns, std::string>{"ExecutionLogs", "", &SensorColumns::executionLogs});
};

// Stored only, like the payloads and tasks, with every column holding text. ActionUUID selects the
// row for reads, updates and deletes alike.
template <>
struct RecordFields<DSMActionInfo> : PlainColumns<DSMActionInfo> {
  static constexpr DBTable kTable = DBTable::ActionStore;
  static constexpr std::string_view kKey = "ActionUUID";
  static constexpr std::string_view kWriteKey = "ActionUUID";
  static constexpr auto kFields = std::make_tuple(
      Field<DSMActionInfo, std::string>{"ActionUUID", "", &DSMActionInfo::ActionUUID},
      Field<DSMActionInfo, std::string>{"ResourceUUID", "", &DSMActionInfo::ResourceUUID},
      Field<DSMActionInfo, std::string>{"ResourceType", "", &DSMActionInfo::ResourceType},
      Field<DSMActionInfo, std::string>{"ActionType", "", &DSMActionInfo::ActionType},
      Field<DSMActionInfo, std::string>{"ActionCategory", "", &DSMActionInfo::ActionCategory},
      Field<DSMActionInfo, std::string>{"Version", "", &DSMActionInfo::Version},
      Field<DSMActionInfo, std::string>{"Status", "", &DSMActionInfo::Status},
      Field<DSMActionInfo, std::string>{"VarData", "", &DSMActionInfo::VarData});
};

// The one record whose read key and write key differ. For a row with AppID "a" and PackageID "p",
// a read takes "a" but a delete takes "p"; passing the AppID to Delete would match no row here.
template <>
struct RecordFields<ManagedAppInfo> : PlainColumns<ManagedAppInfo> {
  static constexpr DBTable kTable = DBTable::ManagedApps;
  static constexpr std::string_view kKey = "AppID";
  // An app's rows are updated and deleted by package.
  static constexpr std::string_view kWriteKey = "PackageID";
  // ChangeManagedAppRow spells out these same eleven columns in its own SET clause and binds them
  // by position, so a column added or removed here has to be changed there as well.
  static constexpr auto kFields = std::make_tuple(
      Field<ManagedAppInfo, std::string>{"AppID", "", &ManagedAppInfo::AppID},
      Field<ManagedAppInfo, std::string>{"PackageID", "", &ManagedAppInfo::PackageID},
      Field<ManagedAppInfo, std::string>{"Name", "", &ManagedAppInfo::Name},
      Field<ManagedAppInfo, std::string>{"Version", "", &ManagedAppInfo::Version},
      Field<ManagedAppInfo, std::string>{"VersionID", "", &ManagedAppInfo::VersionID},
      Field<ManagedAppInfo, std::string>{"SourceType", "", &ManagedAppInfo::SourceType},
      Field<ManagedAppInfo, std::string>{"InternalVersion", "", &ManagedAppInfo::InternalVersion},
      Field<ManagedAppInfo, std::string>{"Status", "", &ManagedAppInfo::Status},
      Field<ManagedAppInfo, bool>{"RemoveOnUnenroll", "", &ManagedAppInfo::RemoveOnUnenroll},
      Field<ManagedAppInfo, bool>{"DesiredStateManagement", "", &ManagedAppInfo::DesiredStateMgmt},
      Field<ManagedAppInfo, std::string>{"VarData", "", &ManagedAppInfo::VarData});
};

}  // namespace databaseutil
