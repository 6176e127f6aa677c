#pragma once
// The resource actions of the device gateway: what the server sends, the outcome an adapter
// gives back for each, and the adapter interface of one resource type.

#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/syncutil/channel.h"
#include "databaseutil/records.h"

namespace dsmClient {

inline constexpr char kInstall[] = "INSTALL";
inline constexpr char kUpgrade[] = "UPGRADE";
inline constexpr char kRemove[] = "REMOVE";

// actionStatus: an outcome.
inline constexpr char kProcessed[] = "PROCESSED";
inline constexpr char kFailed[] = "FAILED";

struct ActionProperties {
  std::string AssignmentType;
  std::string Context;
  std::string DeploymentMode;
  std::string DisplayName;
  std::string IsWorkflowDeleted;
  std::string OrganizationGroupUUID;
  std::string PackageIdentifier;
  std::string Target;
  std::string Version;
  bool operator==(const ActionProperties&) const = default;
};

// One action as the server sends it.
struct ActionEntity {
  std::string Action;  // "action_type"
  std::string ActionCategory;
  ActionProperties Properties;
  std::string ResourceType;  // "type", compared exactly with "PROFILES" and "APPS"
  std::string UUID;          // "action_uuid"
  std::string ResourceUUID;
  std::string Status;  // empty while pending, then kProcessed or kFailed
  bool operator==(const ActionEntity&) const = default;
};

// One outcome; only ActionUUID and Status are reported.
struct ActionsStatusInfo {
  std::string action;        // what the adapter performed
  std::string resourceUUID;  // the action's UUID, to find its journal row
  std::string version;       // the resource's version as the adapter found it
  std::string ActionUUID;
  std::string Status;
};

using StatusQueue = syncutil::Channel<ActionsStatusInfo>;

enum class resourceType { APPS = 0, WORKFLOWS = 1, PROFILES = 2, SENSORS = 3, UNKNOWN = 4 };
std::string_view String(resourceType type);

// The adapter of one resource type; the engine makes a fresh one for every pass.
class iAdapter {
 public:
  virtual ~iAdapter() = default;
  virtual bool checkIfRestartRequired() = 0;
  // Removes what the adapter keeps between runs.
  virtual errorutil::Error clean() = 0;
  // Obtains what the actions of its type need and prepares the work.
  virtual errorutil::Error getResource(const std::vector<ActionEntity>& actions) = 0;
  // Performs the prepared work, one outcome per performed action; closes `statuses` on every
  // way out.
  virtual void process(StatusQueue& statuses) = 0;
};

// The reply to the actions request: the access token and the actions, keys matched without
// regard to letter case. A decode error names the place, never the body's text.
struct ActionList {
  std::string Token;
  std::vector<ActionEntity> Actions;
};
errorutil::Result<ActionList> ReadActionList(std::string_view body);

// {"actions_status": [{"action_uuid": ..., "action_status": ...}...]}
std::string EncodeStatusList(const std::vector<ActionsStatusInfo>& outcomes);

// The journal row of an action and back.
databaseutil::DSMActionInfo ToRow(const ActionEntity& action);
ActionEntity FromRow(const databaseutil::DSMActionInfo& row);

}  // namespace dsmClient
