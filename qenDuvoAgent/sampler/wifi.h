#pragma once
// The NetworkWLANV2 kind: the Wi-Fi connection in use (adapter, SSID, hardware address and
// the signal of its first station). Natively only.

#include <cstdint>
#include <string>
#include <vector>

#include "datainterface/netinterfaces.h"
#include "qenDuvoAgent/sampler/hostinfo.h"
#include "qenDuvoAgent/sampler/record.h"
#include "qenDuvoAgent/sampler/wifi_query.h"

namespace sampler {

// The Wi-Fi interface whose system interface has an address; the one the system lists last
// when several have. Errors carry "getActiveInterface".
errorutil::Result<WifiInterface> getActiveInterface(const std::vector<WifiInterface>& wifi,
                                                    const std::vector<datainterface::NetInterface>& system);

class wlanSampleV2 final : public sampler {
 public:
  explicit wlanSampleV2(const HostInfoReader& host) : host_(host) {}

  errorutil::Error collectNatively() override;
  errorutil::Error collectUsingOSQuery(const std::string&) override { return errorutil::ErrNoOSQuerySupport; }
  nlohmann::ordered_json ToJSON() const override;

  std::string AdapterName;
  std::string SSID;
  std::string MacAddress;
  int32_t RSSI = 0;

 private:
  const HostInfoReader& host_;
};

}  // namespace sampler
