#pragma once
// The profile engine: applies XML profile documents, the agent-settings document and the
// JSON profile records of the resource sync.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/xmlutil/node.h"
#include "databaseutil/handle.h"
#include "databaseutil/records.h"
#include "qenDuvoAgent/core/configuration_tool.h"
#include "qenDuvoAgent/profile/document.h"
#include "qenDuvoAgent/profile/payload.h"

namespace profile {

// What Process does with a document.
enum class Action : int32_t {
  Install = 0,  // an upgrade when the profile is already stored
  Upgrade = 1,  // JSON profiles only
  Remove = 2,
};

// Device events of the engine.
inline constexpr int32_t kEventInstallFailed = 54;
inline constexpr int32_t kEventRemoveFailed = 57;

// One profile being applied: callers make a new one per document and use it for one call.
class Profile {
 public:
  // Set when this call installed or uninstalled a certificate payload.
  bool IsCertPayload = false;
  // The JSON profile record, set by the resource sync.
  databaseutil::ProfileInfo ProfileJSON;
  // The payload handlers by type string.
  const PayloadKinds* Kinds = &BuiltInPayloadKinds();

  // Applies an XML profile or the settings document. The value asks the caller to restart
  // the agent service (also alongside an error). Errors carry "profile.Process".
  errorutil::Result<bool> Process(std::string_view document, Action action);
  // Applies ProfileJSON with its ActionType. Errors carry "profile.Process".
  errorutil::Error ProcessJSON();
  // Undoes every stored payload of the profile and deletes their rows; a profile that is not
  // stored is no error. A payload's failure is the error, after every payload was tried.
  errorutil::Error uninstall(std::string_view profileID, bool force);
  // Deletes the profile's row (and any payload row still left for it). Errors carry
  // "profile.remove".
  errorutil::Error remove(std::string_view profileID);

 private:
  struct Delta {
    std::vector<Characteristic> add;
    std::vector<databaseutil::PayloadInfo> remove;
  };

  // The server's "CertificateUUID" of each certificate payload installed so far from a JSON
  // profile, and the payload uuid it is stored under.
  using CertificateUUIDs = std::map<std::string, std::string, std::less<>>;

  errorutil::Result<bool> processDocument(std::string_view document, Action action);
  errorutil::Error openStores();
  errorutil::Result<bool> processAgentSettings(std::string_view document);
  errorutil::Error process(const xmlutil::Node& root, const errorutil::Error& loadErr, Action action);
  errorutil::Error load(const xmlutil::Node& root, const errorutil::Error& loadErr);
  Action determineAction(const std::string& profileID);
  errorutil::Error install();
  errorutil::Error upgrade();
  void removeInstalled();
  errorutil::Error installPayloads(const std::vector<Characteristic>& payloads);
  errorutil::Error processJSON();
  errorutil::Error installJSON();
  errorutil::Error upgradeJSON();
  errorutil::Result<PayloadFields> setupPayloadHandler(const nlohmann::json& item, const CertificateUUIDs& certificates);
  static void sortPayloadsJSON(std::vector<nlohmann::json>& payloads);
  errorutil::Error uninstallPayloads(const std::string& profileID, bool force);
  void removeStoredPayload(const databaseutil::PayloadInfo& row, std::string_view logPrefix);
  static errorutil::Result<Delta> getDeltaLists(const std::vector<Characteristic>& payloads,
                                                std::vector<databaseutil::PayloadInfo> stored);
  databaseutil::ProfileInfo profileRow(bool fromJSON) const;
  errorutil::Error save(bool fromJSON);
  errorutil::Error update(bool fromJSON);
  errorutil::Error removeCertPassword(const std::string& profileID);
  void publishEventLog(int32_t code, std::string_view name, std::string_view text) const;
  void addMsg(std::string_view text);

  Wapprovisioningdoc profileXML;
  std::unique_ptr<databaseutil::IDBHandleFactory> store;  // Profile
  payload payloadHandle;
  bool isAgentSettings = false;
  std::string eventMsg;  // lines gathered from failing payloads
};

}  // namespace profile
