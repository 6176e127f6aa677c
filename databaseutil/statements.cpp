/*
 * Builds the SQL texts of all tables on first use and afterwards hands out references to them. The
 * list in kTables gives the column definitions; key-value tables add fragments for their own
 * statements, while record tables get theirs from RowCodec. Creation texts keep the order of that
 * list, but the other statements are stored by enum value, so the two arrays must not be indexed
 * alike.
 */
#include "databaseutil/statements.h"

#include <string_view>

#include "databaseutil/row_codec.h"

namespace databaseutil {
namespace {

// An empty insertTail marks a record table, whose other fragments are then not read. The fragments
// carry the blanks around the table name, because Concat adds none.
struct TableText {
  DBTable table;
  std::string_view columns;  // the column definitions of CREATE TABLE
  // Key-value tables only:
  std::string_view insertTail;
  // The value is parameter 1 and the key parameter 2, the reverse of the insert.
  std::string_view updateTail;
  // Used alone to read all rows, and with keyCondition to read one.
  std::string_view readPrefix;
  std::string_view keyCondition;     // read one
  std::string_view deleteCondition;  // delete one
};

// In creation order.
constexpr TableText kTables[kTableCount] = {
    {DBTable::AgentSettings, "(Name NVARCHAR(1000) NOT NULL UNIQUE, Value NVARCHAR(1000))",
     " (Name , Value) VALUES(?, ?) ON CONFLICT (Name) DO UPDATE SET Value = Excluded.Value",
     " SET Value = ? where Name = ?", "SELECT Name, Value FROM ", " WHERE Name = ?", " WHERE Name = ?"},
    {DBTable::GenericData, "(Key VARCHAR2(1000) NOT NULL UNIQUE, Value VARCHAR2(1000))",
     " (Key, Value) VALUES(?, ?)", " SET Value = ? where Key = ?", "SELECT Key, Value FROM ",
     " WHERE Key = ?", " WHERE Key = ?"},
    // Record tables: only the column definitions; their statements follow the field tables.
    {DBTable::Profile,
     "(ID NVARCHAR(128) NOT NULL UNIQUE, Name NVARCHAR(256) NOT NULL, Version INTEGER NOT NULL, "
     "AllowRemoval INTEGER, UUID NVARCHAR(128), PRIMARY KEY(ID))"},
    {DBTable::ProfilePayload,
     "(UDID NVARCHAR(128) NOT NULL UNIQUE, ProfileID NVARCHAR(128) NOT NULL, Type NVARCHAR(256) NOT NULL, "
     "VarData NVARCHAR(1000), PRIMARY KEY(UDID))"},
    {DBTable::TaskHistory,
     "(Name NVARCHAR(256) NOT NULL UNIQUE, Interval INTEGER, LastRunTime INTEGER, NextRunTime INTEGER, "
     "LastStatus INTEGER, LastTransactionID NVARCHAR(128))"},
    {DBTable::Sensor,
     "(UUID NVARCHAR(128) NOT NULL UNIQUE, VersionUUID NVARCHAR(128) NOT NULL, Name NVARCHAR(256) NOT NULL, "
     "QueryType NVARCHAR(128) NOT NULL, QueryResponseType NVARCHAR(128) NOT NULL, "
     "ExecutionContext NVARCHAR(128) NOT NULL, TriggerType NVARCHAR(128) NOT NULL, "
     "Eventtriggers NVARCHAR(256), ExecutionArch NVARCHAR(128), TimeOut INTEGER, "
     "ScriptPath NVARCHAR(256) NOT NULL, EnvVariables NVARCHAR, HasNewResult INTEGER, "
     "ExecutionResult NVARCHAR, ExecutionLogs NVARCHAR, ExecutedAt NVARCHAR(256))"},
    {DBTable::ActionStore,
     "(ActionUUID NVARCHAR(128) NOT NULL, ResourceUUID NVARCHAR(128), ResourceType NVARCHAR(128), "
     "ActionType NVARCHAR(128), ActionCategory NVARCHAR(128), Version NVARCHAR(128), "
     "Status NVARCHAR(128), VarData NVARCHAR)"},
    {DBTable::ManagedApps,
     "(AppID NVARCHAR(128) NOT NULL, PackageID NVARCHAR(256) NOT NULL, Name NVARCHAR(256), "
     "Version NVARCHAR(128), VersionID NVARCHAR(128), SourceType NVARCHAR(256), "
     "InternalVersion NVARCHAR(128), Status NVARCHAR(256), RemoveOnUnenroll INTEGER, "
     "DesiredStateManagement INTEGER, VarData NVARCHAR)"},
    {DBTable::FeatureFlag, "(Name NVARCHAR(1000) NOT NULL UNIQUE, Value INTEGER NOT NULL)",
     " (Name, Value) VALUES(?, ?) ON CONFLICT (Name) DO UPDATE SET Value = Excluded.Value",
     " SET Value = ? where Name = ?", "SELECT Name, Value FROM ", " WHERE Name = ?", " WHERE Name = ?"},
};

// Returns the entry of kTables itself, not a copy; CreationStatement works out a position from its
// address.
const TableText& TextOf(DBTable table) {
  for (const TableText& text : kTables) {
    if (text.table == table) return text;
  }
  return kTables[0];  // unreachable: callers hold a valid table
}

std::string Concat(std::string_view prefix, DBTable table, std::string_view tail) {
  std::string text(prefix);
  text += String(table);
  text += tail;
  return text;
}

struct Built {
  std::array<TableStatements, kTableCount> statements;
  std::array<std::string, kTableCount> creation;
};

const Built& Statements() {
  // A local static is initialized once, even when several threads make the first call together.
  static const Built built = [] {
    Built b;
    for (size_t i = 0; i < kTableCount; ++i) {
      const TableText& t = kTables[i];
      b.creation[i] = Concat("CREATE TABLE IF NOT EXISTS ", t.table, " ") + std::string(t.columns);
      // Indexed by the enum value and not by i, so each enum value must stay below kTableCount
      // whatever the order of the list.
      TableStatements& statements = b.statements[static_cast<size_t>(t.table)];
      if (t.insertTail.empty()) {
        // The argument only carries the row type; no record is needed. WithRowType treats a table
        // it has no case for as ManagedAppInfo, so a new record table needs a case there, or it
        // gets the ManagedAppInfo statements.
        statements = WithRowType(t.table, [](auto type) {
          using Codec = RowCodec<typename decltype(type)::type>;
          return TableStatements{Codec::InsertStatement(), Codec::UpdateStatement(), Codec::ReadOneStatement(),
                                 Concat("SELECT * FROM ", Codec::kTable, ""), Codec::DeleteStatement()};
        });
        continue;
      }
      // The order must follow the fields of TableStatements: all are strings, so a swap would
      // still compile. For GenericData the third is "SELECT Key, Value FROM GenericData WHERE Key
      // = ?", and the fourth is the same without the condition.
      statements = {
          Concat("INSERT INTO ", t.table, t.insertTail),
          Concat("UPDATE ", t.table, t.updateTail),
          Concat(t.readPrefix, t.table, t.keyCondition),
          Concat(t.readPrefix, t.table, ""),
          Concat("DELETE FROM ", t.table, t.deleteCondition),
      };
    }
    return b;
  }();
  return built;
}

}  // namespace

const TableStatements& StatementsOf(DBTable table) {
  // A value outside the array throws std::out_of_range here instead of reading past the end.
  return Statements().statements.at(static_cast<size_t>(table));
}

std::string RemoveAllStatement(DBTable table) { return Concat("DELETE FROM ", table, ""); }

const std::array<std::string, kTableCount>& CreationList() { return Statements().creation; }

const std::string& CreationStatement(DBTable table) {
  const TableText& wanted = TextOf(table);
  // The distance from the start of kTables is the position in the creation list, as both share one
  // order: Sensor is the sixth entry, so it takes element 5.
  return CreationList()[static_cast<size_t>(&wanted - kTables)];
}

}  // namespace databaseutil
