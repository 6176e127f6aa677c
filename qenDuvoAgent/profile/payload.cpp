/*
 * Maps each payload type string to the factories for its handler and its tool, and uses such a map
 * to set up the dispatch state for one payload. Wi-Fi and certificate payloads get the native
 * tool, custom configurations get Puppet.
 */
#include "qenDuvoAgent/profile/payload.h"

#include <fmt/format.h>

#include "qenDuvoAgent/core/native_config_tool.h"
#include "qenDuvoAgent/profile/certificate.h"
#include "qenDuvoAgent/profile/custom_config.h"
#include "qenDuvoAgent/profile/wifi.h"
#include "qenDuvoAgent/puppet/puppet.h"

namespace profile {

// The map is built on the first call and lives until the program ends, so callers may keep the
// reference.
const PayloadKinds& BuiltInPayloadKinds() {
  // One entry per kind.
  static const PayloadKinds kinds = {
      {std::string(kWiFiPayloadType),
       {[] { return std::make_unique<wifiHandler>(); }, [] { return std::make_unique<core::NativeConfigTool>(); }}},
      {std::string(kCertificatePayloadType),
       {[] { return std::make_unique<credentialsHandler>(); },
        [] { return std::make_unique<core::NativeConfigTool>(); }}},
      {std::string(kCustomConfigPayloadType), {[] { return std::make_unique<customConfigHandler>(); },
                                               [] { return std::make_unique<puppet::Puppet>(); }}},
  };
  return kinds;
}

errorutil::Error setupPayloadHandlerByType(const PayloadKinds& kinds, std::string_view type, payload& state) {
  // Emptied before the lookup, so an unknown type cannot leave the previous payload's handler
  // behind; Profile::removeStoredPayload depends on that.
  state.handler.reset();
  state.agent.reset();
  const auto kind = kinds.find(type);
  if (kind == kinds.end()) return errorutil::Error(fmt::format("unsupported payload type: {}", type));
  state.handler = kind->second.handler();
  state.agent = kind->second.tool();
  return {};
}

}  // namespace profile
