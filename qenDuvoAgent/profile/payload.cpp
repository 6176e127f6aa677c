#include "qenDuvoAgent/profile/payload.h"

#include <fmt/format.h>

#include "qenDuvoAgent/profile/custom_config.h"
#include "qenDuvoAgent/puppet/puppet.h"

namespace profile {

const PayloadKinds& BuiltInPayloadKinds() {
  // The Wi-Fi, certificate and custom-configuration handlers register here as they land.
  static const PayloadKinds kinds = {
      {std::string(kCustomConfigPayloadType), {[] { return std::make_unique<customConfigHandler>(); },
                                               [] { return std::make_unique<puppet::Puppet>(); }}},
  };
  return kinds;
}

errorutil::Error setupPayloadHandlerByType(const PayloadKinds& kinds, std::string_view type, payload& state) {
  state.handler.reset();
  state.agent.reset();
  const auto kind = kinds.find(type);
  if (kind == kinds.end()) return errorutil::Error(fmt::format("unsupported payload type: {}", type));
  state.handler = kind->second.handler();
  state.agent = kind->second.tool();
  return {};
}

}  // namespace profile
