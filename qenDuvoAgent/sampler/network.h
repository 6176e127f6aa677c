#pragma once
// The NetworkAdapter kind: every network adapter with its type code, names, hardware and
// current addresses, and DHCP fields filled with fixed placeholders and synthetic lease times.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datainterface/netinterfaces.h"
#include "qenDuvoAgent/sampler/hostinfo.h"
#include "qenDuvoAgent/sampler/record.h"

namespace sampler {

struct ipAddressList {
  std::string IPAddress;
  std::string IPMask;
  std::string Context;
};

struct adapterDetails {
  std::string Type;
  std::string AdapterName;
  std::string AdapterDescription;
  std::string MACAddress;
  std::string HaveWINS;
  std::string CurrentIPAddr;
  std::string CurrentIPMask;
  std::string CurrentContext;
  std::string DHCPEnabled;
  std::string DHCPIPAddress;
  std::string DHCPIPMask;
  std::string DHCPContext;
  std::string LeaseObtained;
  std::string LeaseExpires;
  std::vector<ipAddressList> IPAddressList;

  // Fills the empty DHCP placeholders and lease times (obtained `now`, expiring 50 years later).
  void getDHCPParameters(std::chrono::system_clock::time_point now);
};

// One row of the network query.
struct interfaceInfo {
  std::string AdapterName;
  std::string AdapterDesc;
  std::string Address;
  std::string Mask;
  std::string Mac;
  std::string DHCPEnabled;
  std::string LeaseObtained;
  std::string LeaseExpires;
  std::string Flags;  // the kernel's interface flags, decimal
};

// The adapter type code: "2" Wi-Fi (name starts with "wl"), "24" loopback, "23"
// point-to-point, "6" up with broadcast or multicast, "0" anything else.
std::string_view TypeCode(std::string_view name, uint64_t flags);

// RFC 3339 in UTC with whole seconds and "Z".
std::string LeaseTime(std::chrono::system_clock::time_point time);
// The same clock time on the same month and day 50 years later (29 February becoming 1 March
// when that year has none).
std::chrono::system_clock::time_point FiftyYearsLater(std::chrono::system_clock::time_point time);

// Sets each adapter's current address and mask to its first IPv4, non-loopback entry;
// "0.0.0.0" for both when it has none.
void getCurrentIPAddressAndMask(std::vector<adapterDetails>& adapters);

// The interface's first IPv4 address with its mask, else its last IPv6 address with the last
// mask; empty texts when it has no address with a mask.
std::pair<std::string, std::string> getAddresses(const datainterface::NetInterface& interface);

class networkSample final : public sampler {
 public:
  explicit networkSample(const HostInfoReader& host) : host_(host) {}

  errorutil::Error collectNatively() override;
  errorutil::Error collectUsingOSQuery(const std::string& osqueryPath) override;
  nlohmann::ordered_json ToJSON() const override;

  // Builds the adapter list from osquery rows; zero rows leave the list absent, a Flags value
  // that is not a number leaves the list as it was.
  void finalizeSample(const std::vector<interfaceInfo>& rows);

  // Absent (null in the document) only after osquery gave no row.
  std::optional<std::vector<adapterDetails>> Adapters = std::vector<adapterDetails>{};

 private:
  const HostInfoReader& host_;
};

}  // namespace sampler
