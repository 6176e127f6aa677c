/*
 * Records the Wi-Fi connection in use. The client lists the wireless interfaces,
 * getActiveInterface matches them by name with the system's interfaces to pick one, and that one
 * is then used to ask for the network and the stations. Each step needs the result of the one
 * before, so the first error ends the collection.
 */
#include "qenDuvoAgent/sampler/wifi.h"

#include <algorithm>

namespace sampler {

errorutil::Result<WifiInterface> getActiveInterface(const std::vector<WifiInterface>& wifi,
                                                    const std::vector<datainterface::NetInterface>& system) {
  // Points into wifi and is copied on return. The loop has no early exit, so a later match
  // replaces an earlier one; an interface such as "lo", with an address but no wireless match,
  // leaves the candidate alone.
  const WifiInterface* candidate = nullptr;
  for (const auto& interface : system) {
    if (interface.addresses.empty()) continue;
    const auto match = std::ranges::find(wifi, interface.name, &WifiInterface::name);
    if (match != wifi.end()) candidate = &*match;
  }
  if (candidate == nullptr) {
    return {{}, errorutil::Errorf("getActiveInterface",
                                  "failed to get active interface, the device is probably not connected to wifi")};
  }
  return {*candidate, {}};
}

errorutil::Error wlanSampleV2::collectNatively() {
  constexpr std::string_view kPrefix = "wlanSampleV2.collectNatively";
  auto [client, openErr] = host_.wifi();
  if (openErr) return errorutil::Errorf(kPrefix, "Wi-Fi client: {}", openErr);
  auto [wifi, listErr] = client->Interfaces();
  if (listErr) return errorutil::Errorf(kPrefix, "Wi-Fi interfaces: {}", listErr);
  auto [system, systemErr] = host_.interfaces();
  if (systemErr) {
    return errorutil::Wrap(kPrefix, errorutil::Errorf("getActiveInterface", "listing interfaces: {}", systemErr));
  }
  auto [active, activeErr] = getActiveInterface(wifi, system);
  if (activeErr) return errorutil::Wrap(kPrefix, activeErr);
  auto [network, networkErr] = client->BSS(active);
  if (networkErr) return errorutil::Errorf(kPrefix, "current network: {}", networkErr);
  // These two fields are set before the station query, so they stay filled when a later step
  // fails.
  SSID = network.ssid;
  AdapterName = active.name;
  auto [stations, stationErr] = client->StationInfo(active);
  if (stationErr) return errorutil::Errorf(kPrefix, "station information: {}", stationErr);
  // An empty list has to be refused before front() is called on it.
  if (stations.empty()) return errorutil::Errorf(kPrefix, "station list empty");
  RSSI = stations.front().signal;
  MacAddress = datainterface::HardwareAddressText(active.hardwareAddress);
  return {};
}

nlohmann::ordered_json wlanSampleV2::ToJSON() const {
  // All four keys are written whatever their values, so an "rssi" of 0 still appears.
  return {{"adapter_name", AdapterName}, {"ssid", SSID}, {"mac_address", MacAddress}, {"rssi", RSSI}};
}

}  // namespace sampler
