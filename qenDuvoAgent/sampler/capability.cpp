/*
 * Finds out which optional features the agent can offer and packs them as bits into a mask that is
 * sent as text. collect sets the bits and must call finalizeSample after the last one, because
 * ToJSON sends the text and not the bytes.
 */
#include "qenDuvoAgent/sampler/capability.h"

#include <fmt/ranges.h>

#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/tandroutil/tandroutil.h"
#include "datainterface/featureflags.h"
#include "logger/logger.h"
#include "qenTandro/qenTandro.h"

namespace sampler {

bool isRemoteManagementAvailable() {
  // The flag is checked first, so the client is not contacted while the feature is off.
  if (!datainterface::IsFeatureEnabled("RemoteManagement")) {
    logger::I("Remote management feature is disabled");
    return false;
  }
  // Bind gives up within the remote-support client's own limits.
  if (auto err = qenTandro::Client().Bind()) {
    logger::E("isRemoteManagementAvailable: {}", err);
    return false;
  }
  logger::I("Remote management capability is available");
  return true;
}

errorutil::Error capabilitySample::SetCapability(uint32_t bit) {
  if (bit > 63) return errorutil::Errorf("capabilitySample.SetCapability", "invalid capability bit specified");
  // Bit 33 is bit 1 of byte 4 (0x02), 36 gives 0x10 and 37 gives 0x20 in the same byte. Bits
  // already set are kept.
  Bytes[bit / 8] = static_cast<uint8_t>(Bytes[bit / 8] | (1u << (bit % 8)));
  return {};
}

errorutil::Error capabilitySample::collect() {
  if (isRemoteManagementAvailable()) {
    // Registered directly rather than through the agent's own command socket, whose reply has
    // no time limit.
    if (auto err = tandroutil::RegisterUnlessRegistered("RegisterTandro")) {
      // A failed registration does not hold back the bit, which rests on the bind alone.
      logger::E("capabilitySample.collect: RegisterTandro {}", err);
    }
    (void)SetCapability(kRemoteSupportBit);
  }
  (void)SetCapability(kFixedBit);
  if (datainterface::IsFeatureEnabled("DSMDifferentialAction")) (void)SetCapability(kDifferentialActionBit);
  finalizeSample();
  return {};
}

void capabilitySample::finalizeSample() {
  // Byte 0 goes first: with all three bits set the bytes are 00000000 32000000.
  Capabilities = cryptoutil::Base64Encode(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  logger::D("finalizeSample: Capability Bytes: {:02x} {}", fmt::join(Bytes, ""), Capabilities);
}

errorutil::Error capabilitySample::collectNatively() {
  return errorutil::Wrap("capabilitySample.collectNatively", collect());
}

nlohmann::ordered_json capabilitySample::ToJSON() const {
  return {{"manufacturer_id", ManufacturerID},
          {"enterprise_api_version", EnterpriseAPIVersion},
          {"enterprise_version_description", EnterpriseVersionDescription},
          {"capabilities", Capabilities}};
}

}  // namespace sampler
