/*
 * Builds the list of network adapters from osquery rows or from the host's interface listing, and
 * writes it as a JSON array. An osquery result has one row per address, so rows sharing an adapter
 * name are merged into one adapter, and the current address is picked after all rows are in. The
 * native path gets one entry per interface and picks its address at once. Both paths share the
 * type code and the DHCP placeholders, and read the clock once per collection so that all adapters
 * carry the same lease times.
 */
#include "qenDuvoAgent/sampler/network.h"

#include <net/if.h>

#include <array>

#include <fmt/format.h>

#include "logger/logger.h"
#include "qenDuvoAgent/sampler/numbers.h"
#include "qenDuvoAgent/sampler/osquery.h"

namespace sampler {
namespace {

// Rows are moved into interfaceInfo by index, so this order must follow that struct's fields;
// swapping two names here would silently swap their values.
constexpr std::array<std::string_view, 9> kAdapterColumns = {"AdapterName",   "AdapterDescription", "Address",
                                                      "Mask",          "Mac",                "DHCPEnabled",
                                                      "LeaseObtained", "LeaseExpires",       "Flags"};
constexpr char kNoAddress[] = "0.0.0.0";
constexpr char kNoHardwareAddress[] = "00:00:00:00:00:00";

void SetIfEmpty(std::string& field, std::string_view value) {
  if (field.empty()) field = value;
}

// Keys appear in the order they are put, because ordered_json keeps insertion order. An adapter
// without address entries gets no "ip_addresses" key at all.
nlohmann::ordered_json ToJSON(const adapterDetails& adapter) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  PutNonZero(json, "type", adapter.Type);
  PutNonZero(json, "adapter_name", adapter.AdapterName);
  PutNonZero(json, "adapter_description", adapter.AdapterDescription);
  PutNonZero(json, "mac_address", adapter.MACAddress);
  PutNonZero(json, "have_wins", adapter.HaveWINS);
  PutNonZero(json, "current_ip_address", adapter.CurrentIPAddr);
  PutNonZero(json, "current_ip_mask", adapter.CurrentIPMask);
  PutNonZero(json, "current_context", adapter.CurrentContext);
  PutNonZero(json, "dhcp_enabled", adapter.DHCPEnabled);
  PutNonZero(json, "dhcp_ip_address", adapter.DHCPIPAddress);
  PutNonZero(json, "dhcp_ip_mask", adapter.DHCPIPMask);
  PutNonZero(json, "dhcp_context", adapter.DHCPContext);
  PutNonZero(json, "lease_obtained", adapter.LeaseObtained);
  PutNonZero(json, "lease_expires", adapter.LeaseExpires);
  if (!adapter.IPAddressList.empty()) {
    // The reference stays valid because no further key is added to the object while the list is
    // being filled.
    auto& list = json["ip_addresses"] = nlohmann::ordered_json::array();
    for (const auto& entry : adapter.IPAddressList) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      PutNonZero(item, "ip_address", entry.IPAddress);
      PutNonZero(item, "ip_mask", entry.IPMask);
      PutNonZero(item, "context", entry.Context);
      list.push_back(std::move(item));
    }
  }
  return json;
}

}  // namespace

// The first match wins, so the order of tests decides. Flags 4305 hold up, point-to-point and
// multicast together and must give "23", which is why that test precedes the one for "6". The name
// test comes before all flags, so a "wl" name gives "2" even with no flag set.
std::string_view TypeCode(std::string_view name, uint64_t flags) {
  if (name.starts_with("wl")) return "2";
  if ((flags & IFF_LOOPBACK) != 0) return "24";
  if ((flags & IFF_POINTOPOINT) != 0) return "23";
  if ((flags & IFF_UP) != 0 && (flags & (IFF_BROADCAST | IFF_MULTICAST)) != 0) return "6";
  return "0";
}

std::string LeaseTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Flooring, unlike a cast, rounds towards the past for times before 1970 too, so the time of day
  // below is not negative.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

std::chrono::system_clock::time_point FiftyYearsLater(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // The time of day is split off first and added back at the end, so only the calendar date moves
  // and fractions of a second survive.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  // From 29 February 2024 this gives 29 February 2074, which does not exist; the next step counts
  // 28 days from 1 February 2074 and reaches 1 March.
  year_month_day later = date + years(50);
  // A day the month does not have runs on into the next month.
  if (!later.ok()) later = year_month_day{sys_days{later.year() / later.month() / 1} + days(unsigned(date.day()) - 1)};
  return sys_days{later} + (time - day);
}

// Fields that already hold a text are kept, so a caller with real values must set them before this
// call.
void adapterDetails::getDHCPParameters(std::chrono::system_clock::time_point now) {
  SetIfEmpty(DHCPContext, "0");
  SetIfEmpty(DHCPIPAddress, kNoAddress);
  SetIfEmpty(DHCPIPMask, kNoAddress);
  SetIfEmpty(DHCPEnabled, "0");
  SetIfEmpty(LeaseObtained, LeaseTime(now));
  SetIfEmpty(LeaseExpires, LeaseTime(FiftyYearsLater(now)));
}

void getCurrentIPAddressAndMask(std::vector<adapterDetails>& adapters) {
  for (auto& adapter : adapters) {
    adapter.CurrentIPAddr = kNoAddress;
    adapter.CurrentIPMask = kNoAddress;
    for (const auto& entry : adapter.IPAddressList) {
      const auto four = datainterface::IPv4Part(datainterface::ParseAddress(entry.IPAddress));
      if (!four || (*four)[0] == 127) continue;
      adapter.CurrentIPAddr = datainterface::AddressText(*four);
      adapter.CurrentIPMask = entry.IPMask;
      break;
    }
  }
}

// The mask is recorded before the address family is checked, so an IPv4 result carries its own
// mask. IPv6 addresses overwrite one another until an IPv4 address ends the walk.
std::pair<std::string, std::string> getAddresses(const datainterface::NetInterface& interface) {
  std::string lastIPv6, lastMask;
  for (const auto& address : interface.addresses) {
    if (address.mask.empty()) continue;  // not an address with a prefix
    lastMask = datainterface::AddressText(address.mask);
    if (address.bytes.size() == 4) return {datainterface::AddressText(address.bytes), lastMask};
    lastIPv6 = datainterface::AddressText(address.bytes);
  }
  return {lastIPv6, lastMask};
}

errorutil::Error networkSample::collectUsingOSQuery(const std::string& osqueryPath) {
  // The leading :: is needed: inside the class, the plain name finds the member function of the
  // same name.
  auto [rows, err] = ::sampler::collectUsingOSQuery(osqueryPath, SampleType::NetworkAdapter, kAdapterColumns,
                                                    "networkSample.collectUsingOSQuery: osquery failed :");
  if (err) return errorutil::Wrap("networkSample.collectUsingOSQuery", err);
  std::vector<interfaceInfo> infos;
  for (auto& row : rows) {
    infos.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2]), std::move(row[3]), std::move(row[4]),
                     std::move(row[5]), std::move(row[6]), std::move(row[7]), std::move(row[8])});
  }
  finalizeSample(infos);
  return {};
}

void networkSample::finalizeSample(const std::vector<interfaceInfo>& rows) {
  const auto now = host_.now();
  std::vector<adapterDetails> adapters;
  for (const auto& row : rows) {
    const std::string address = row.Address.substr(0, row.Address.find('%'));  // without an IPv6 zone
    const ipAddressList entry{address, row.Mask, "0"};
    // A known adapter gains just an address. The other columns of its later rows, Flags included,
    // are not read.
    if (auto known = std::ranges::find(adapters, row.AdapterName, &adapterDetails::AdapterName);
        known != adapters.end()) {
      known->IPAddressList.push_back(entry);
      continue;
    }
    auto [flags, err] = ParseCount(row.Flags);
    if (err) {
      logger::E("networkSample.finalizeSample: failed to get flags, error: {}", err);
      // The new list is still local here, so returning leaves Adapters untouched.
      return;
    }
    adapterDetails& adapter = adapters.emplace_back();
    adapter.Type = TypeCode(row.AdapterName, flags);
    adapter.AdapterName = row.AdapterName;
    adapter.AdapterDescription = row.AdapterDesc.empty() ? "desc" : row.AdapterDesc;
    adapter.MACAddress = row.Mac;
    adapter.HaveWINS = "0";
    adapter.CurrentContext = "2";
    // The row's own DHCPEnabled and lease texts are not copied, so the placeholders fill all of
    // these fields.
    adapter.getDHCPParameters(now);
    adapter.IPAddressList.push_back(entry);
  }
  // Must wait until the loop is over, since a later row may bring an adapter its first usable IPv4
  // address.
  getCurrentIPAddressAndMask(adapters);
  if (adapters.empty()) {
    Adapters.reset();
  } else {
    Adapters = std::move(adapters);
  }
}

errorutil::Error networkSample::collectNatively() {
  auto [interfaces, err] = host_.interfaces();
  if (err) return errorutil::Errorf("networkSample.collectNatively", "listing interfaces: {}", err);
  const auto now = host_.now();
  // The list may be absent after an osquery run without rows, and it must exist before adapters
  // are appended.
  if (!Adapters) Adapters.emplace();
  for (const auto& interface : interfaces) {
    adapterDetails adapter;
    adapter.Type = TypeCode(interface.name, interface.flags);
    adapter.AdapterName = interface.name;
    adapter.MACAddress = datainterface::HardwareAddressText(interface.hardwareAddress);
    std::tie(adapter.CurrentIPAddr, adapter.CurrentIPMask) = getAddresses(interface);
    adapter.getDHCPParameters(now);
    if (adapter.MACAddress.empty()) adapter.MACAddress = kNoHardwareAddress;
    // An entry is added even when no address was found; its address and mask are then empty texts.
    adapter.IPAddressList.push_back({adapter.CurrentIPAddr, adapter.CurrentIPMask, "0"});
    Adapters->push_back(std::move(adapter));
  }
  return {};
}

nlohmann::ordered_json networkSample::ToJSON() const {
  if (!Adapters) return nullptr;
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& adapter : *Adapters) json.push_back(::sampler::ToJSON(adapter));
  return json;
}

}  // namespace sampler
