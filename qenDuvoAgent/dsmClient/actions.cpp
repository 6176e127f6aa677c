/*
 * Translates actions between the server's JSON, the agent's structs and database rows. Replies are
 * decoded by small helpers that throw on a wrong type, and ReadActionList turns every JSON
 * exception into an Error, so the helpers must be called from inside its try block. Outcomes go
 * the other way, from structs to JSON text.
 */
#include "qenDuvoAgent/dsmClient/actions.h"

#include <array>
#include <nlohmann/json.hpp>

#include "commonUtils/jsonutil/jsonutil.h"

namespace dsmClient {
namespace {

using Json = nlohmann::json;

// A text member in any letter case; a value of another type fails the decode, as it would
// fail the server's own reader.
void Text(const Json& object, std::string_view key, std::string& field) {
  // A missing member leaves the field at its default, so absence is not an error.
  if (const Json* value = jsonutil::Member(object, key)) field = value->get<std::string>();
}

void RequireObject(const Json& value, const char* what) {
  // Uses the library's own exception type and its type-mismatch code, 302, so the catch in
  // ReadActionList handles it like a failed get.
  if (!value.is_object()) throw Json::type_error::create(302, std::string(what) + " is not a JSON object", &value);
}

ActionProperties ToProperties(const Json& object) {
  ActionProperties properties;
  RequireObject(object, "properties");
  Text(object, "assignment_type", properties.AssignmentType);
  Text(object, "context", properties.Context);
  Text(object, "deployment_mode", properties.DeploymentMode);
  Text(object, "display_name", properties.DisplayName);
  Text(object, "is_workflow_deleted", properties.IsWorkflowDeleted);
  Text(object, "organization_group_uuid", properties.OrganizationGroupUUID);
  Text(object, "package_identifier", properties.PackageIdentifier);
  Text(object, "target", properties.Target);
  Text(object, "version", properties.Version);
  return properties;
}

ActionEntity ToAction(const Json& object) {
  ActionEntity action;
  // A null entry becomes a default action and still takes its place in the list; other non-objects
  // throw.
  if (object.is_null()) return action;
  RequireObject(object, "an action");
  Text(object, "action_type", action.Action);
  Text(object, "action_category", action.ActionCategory);
  if (const Json* properties = jsonutil::Member(object, "properties")) action.Properties = ToProperties(*properties);
  Text(object, "type", action.ResourceType);
  Text(object, "action_uuid", action.UUID);
  Text(object, "resource_uuid", action.ResourceUUID);
  Text(object, "status", action.Status);
  return action;
}

}  // namespace

std::string_view String(resourceType type) {
  // The order must match the numeric values of resourceType, since the value is the index. A value
  // beyond the table gives the last entry, "UNKNOWN".
  static constexpr std::array<std::string_view, 5> kNames = {"APPS", "WORKFLOWS", "PROFILES", "SENSORS", "UNKNOWN"};
  const auto index = static_cast<size_t>(type);
  return index < kNames.size() ? kNames[index] : kNames.back();
}

// All or nothing: if the third action is malformed, the token and the two actions already read are
// discarded and only the error is returned.
errorutil::Result<ActionList> ReadActionList(std::string_view body) {
  try {
    const Json document = Json::parse(body);
    RequireObject(document, "the reply");
    ActionList list;
    Text(document, "token", list.Token);
    // A reply without "actions" is valid and gives an empty list along with its token.
    if (const Json* actions = jsonutil::Member(document, "actions")) {
      if (!actions->is_array()) throw Json::type_error::create(302, "actions is not a JSON array", actions);
      for (const Json& action : *actions) list.Actions.push_back(ToAction(action));
    }
    return {std::move(list), {}};
  } catch (const Json::exception& e) {
    return {{}, errorutil::Error(jsonutil::ErrorMessage(e))};
  }
}

std::string EncodeStatusList(const std::vector<ActionsStatusInfo>& outcomes) {
  // Created as an array explicitly, so that no outcomes encode as {"actions_status":[]} rather
  // than null. The ordered type keeps the members in the order written here.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ActionsStatusInfo& outcome : outcomes) {
    list.push_back({{"action_uuid", outcome.ActionUUID}, {"action_status", outcome.Status}});
  }
  return jsonutil::Encode(nlohmann::ordered_json{{"actions_status", std::move(list)}});
}

// Of the properties only Version has a column here, and VarData starts out empty.
databaseutil::DSMActionInfo ToRow(const ActionEntity& action) {
  return {.ActionUUID = action.UUID,
          .ResourceUUID = action.ResourceUUID,
          .ActionType = action.Action,
          .ActionCategory = action.ActionCategory,
          .Version = action.Properties.Version,
          .ResourceType = action.ResourceType,
          .Status = action.Status,
          .VarData = {}};
}

// Reverses ToRow, but properties other than Version keep their defaults: an action that has passed
// through a row no longer has its Context or Target, for example.
ActionEntity FromRow(const databaseutil::DSMActionInfo& row) {
  return {.Action = row.ActionType,
          .ActionCategory = row.ActionCategory,
          .Properties = {.Version = row.Version},
          .ResourceType = row.ResourceType,
          .UUID = row.ActionUUID,
          .ResourceUUID = row.ResourceUUID,
          .Status = row.Status};
}

}  // namespace dsmClient
