#pragma once
// The profile engine: applies XML profile documents and the agent-settings document.

#include <cstdint>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/records.h"
#include "qenDuvoAgent/core/configuration_tool.h"

namespace profile {

// The tool through which a payload's rendered script is applied.
using configurationTool = core::configurationTool;

// What Process does with a document.
enum class Action : int32_t {
  Install = 0,  // an upgrade when the profile is already stored
  Upgrade = 1,  // JSON profiles only
  Remove = 2,
};

// One profile being applied: callers make a new one per document and use it for one call.
class Profile {
 public:
  // Set when this call installed or uninstalled a certificate payload.
  bool IsCertPayload = false;
  // The JSON profile record, set by the resource sync.
  databaseutil::ProfileInfo ProfileJSON;

  // Applies an XML profile or the settings document. The value asks the caller to restart
  // the agent service (also alongside an error). Errors carry "profile.Process".
  errorutil::Result<bool> Process(std::string_view document, Action action);
  // Undoes every stored payload of the profile. Errors carry "profile.uninstall".
  errorutil::Error uninstall(std::string_view profileID, bool force);
  // Deletes the profile's row. Errors carry "profile.remove".
  errorutil::Error remove(std::string_view profileID);
};

}  // namespace profile
