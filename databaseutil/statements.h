#pragma once
// The statement texts of every table, built once from the table names, and the creation
// statements of the schema (version kSchemaVersion).

#include <array>
#include <string>

#include "databaseutil/dbtable.h"

namespace databaseutil {

inline constexpr int kSchemaVersion = 3;

struct TableStatements {
  std::string insert;
  std::string update;
  std::string readOne;
  std::string readAll;
  std::string deleteOne;
};

const TableStatements& StatementsOf(DBTable table);

// "DELETE FROM <table>": every row goes.
std::string RemoveAllStatement(DBTable table);

// The nine CREATE TABLE IF NOT EXISTS statements in creation order: AgentSettings,
// GenericData, Profile, ProfilePayload, TaskHistory, Sensor, ActionStore, ManagedApps,
// FeatureFlag.
const std::array<std::string, kTableCount>& CreationList();

// The creation statement of one table, taken from the creation list.
const std::string& CreationStatement(DBTable table);

}  // namespace databaseutil
