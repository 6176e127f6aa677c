#pragma once
// Payloads: their kinds, the interface every payload handler implements, and the dispatch
// that gives each payload a fresh handler and a fresh tool.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"
#include "qenDuvoAgent/core/configuration_tool.h"
#include "qenDuvoAgent/profile/document.h"

namespace profile {

using configurationTool = core::configurationTool;

enum class payloadType : int32_t {
  WiFi = 0,
  Certificate = 1,
  CustomConfiguration = 2,
};

enum class payloadAction : int32_t {
  Install = 0,
  Uninstall = 1,
};

inline constexpr std::string_view kWiFiPayloadType = "com.skelmar.linux.wifi";
inline constexpr std::string_view kCertificatePayloadType = "com.skelmar.linux.certificate";
inline constexpr std::string_view kCustomConfigPayloadType = "com.skelmar.linux.configuration";

// A JSON payload's values for the keys its handler names, as JSON strings.
using PayloadFields = std::map<std::string, std::string, std::less<>>;

// One payload's handler. The engine makes a new one for every payload operation.
class profilePayload {
 public:
  virtual ~profilePayload() = default;
  // Applies the loaded payload; on failure leaves a line in the tool's event message.
  virtual errorutil::Error install(databaseutil::IDBHandleFactory& store, configurationTool& tool) = 0;
  // Takes the payload; rebuilt from a stored row it carries only UUID and Type.
  virtual void load(const Characteristic& payload) = 0;
  // The keys of a JSON payload object that fill this handler's fields; no other key is read.
  virtual std::span<const std::string_view> fieldKeys() const = 0;
  // Takes a JSON payload: the values found for fieldKeys(), by those key names.
  virtual void loadFields(const PayloadFields& fields) = 0;
  // Deletes the payload's row by payload uuid.
  virtual errorutil::Error remove(databaseutil::IDBHandleFactory& store) = 0;
  // Inserts the payload's row under the profile id.
  virtual errorutil::Error save(std::string_view profileID, databaseutil::IDBHandleFactory& store) = 0;
  // Sets the payload uuid (JSON payloads carry none).
  virtual void setupHandler(std::string_view payloadUUID) = 0;
  // Undoes the payload on the device.
  virtual errorutil::Error uninstall(bool force, databaseutil::IDBHandleFactory& store, configurationTool& tool) = 0;
};

// The dispatch state of the payload being worked on.
struct payload {
  std::unique_ptr<profilePayload> handler;
  std::unique_ptr<configurationTool> agent;
  std::unique_ptr<databaseutil::IDBHandleFactory> store;     // ProfilePayload
  std::unique_ptr<databaseutil::IDBHandleFactory> auxStore;  // AgentSettings, settings document only
};

// What a payload type string is handled by.
struct PayloadKind {
  std::function<std::unique_ptr<profilePayload>()> handler;
  std::function<std::unique_ptr<configurationTool>()> tool;
};
using PayloadKinds = std::map<std::string, PayloadKind, std::less<>>;

// The handlers this build carries, by type string.
const PayloadKinds& BuiltInPayloadKinds();

// Puts a fresh handler and tool for the type into `state`. A type with no handler is
// "unsupported payload type: <type>" and leaves both empty, so that no other handler sees it.
errorutil::Error setupPayloadHandlerByType(const PayloadKinds& kinds, std::string_view type, payload& state);

}  // namespace profile
