/*
 * Checks the Wi-Fi record against a fake host, and once against the real machine. WifiHost starts
 * with a working connection on wlan0; a test changes its members, collects, and compares the JSON,
 * the fields or the full error text. The reader's functions look at the fixture when they are
 * called, so changes made after construction take effect.
 */
#include <gtest/gtest.h>

#include "qenDuvoAgent/sampler/testsupport.h"
#include "qenDuvoAgent/sampler/wifi.h"

namespace sampler {
namespace {

using datainterface::NetInterface;
using testing::FixedHost;

const datainterface::InterfaceAddress kAddress{{192, 168, 1, 5}, {255, 255, 255, 0}};
const std::vector<uint8_t> kMac = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};

// A host with wlan0 and wlan1 known to the Wi-Fi query; wlan0 has an address and is associated.
struct WifiHost : FixedHost {
  // Only wlan0 qualifies: "lo" has an address but is unknown to the Wi-Fi query, and wlan1 is
  // known to it but has no address.
  WifiHost() {
    interfaces = {{1, "lo", 73, {}, {{{127, 0, 0, 1}, {255, 0, 0, 0}}}},
                  {3, "wlan0", 4163, kMac, {kAddress}},
                  {4, "wlan1", 4163, {}, {}}};
    wifi.interfaces = {{3, "wlan0", kMac}, {4, "wlan1", {0x02, 0, 0, 0, 0, 2}}};
    wifi.networks["wlan0"] = {"Office Net"};
    // Two different signals show which station is used: the first, -52.
    wifi.stations = {{-52}, {-70}};
  }
};

TEST(WlanSample, Connected) {
  WifiHost host;
  wlanSampleV2 sample(host.reader);
  // An error converts to true, so this asserts success.
  ASSERT_FALSE(sample.collectNatively());
  EXPECT_EQ(sample.ToJSON().dump(),
            R"({"adapter_name":"wlan0","ssid":"Office Net","mac_address":"02:aa:00:00:00:01","rssi":-52})");

  // "rssi" is written when it is 0, "mac_address" empty when the interface has no address.
  host.wifi.interfaces[0].hardwareAddress.clear();
  host.wifi.stations = {{0}};
  wlanSampleV2 zero(host.reader);
  ASSERT_FALSE(zero.collectNatively());
  EXPECT_EQ(zero.ToJSON().dump(), R"({"adapter_name":"wlan0","ssid":"Office Net","mac_address":"","rssi":0})");
}

TEST(WlanSample, TheSystemInterfaceListedLastWithAnAddressWins) {
  WifiHost host;
  // wlan0 keeps its address and network, so nothing but the position in the system list decides
  // for wlan1.
  host.interfaces[2].addresses = {kAddress};
  // Without this entry the fake would report wlan1 as not associated and the collection would
  // fail.
  host.wifi.networks["wlan1"] = {"Lab"};
  wlanSampleV2 sample(host.reader);
  ASSERT_FALSE(sample.collectNatively());
  EXPECT_EQ(sample.AdapterName, "wlan1");
  EXPECT_EQ(sample.SSID, "Lab");
}

TEST(WlanSample, Failures) {
  const std::string kPrefix = "wlanSampleV2.collectNatively: ";
  // Shared by two cases: no wireless interface at all, and one whose system interface has no
  // address.
  const std::string kNotConnected =
      kPrefix + "getActiveInterface: failed to get active interface, the device is probably not connected to wifi";
  // Each case breaks one step of a connection that otherwise works, and expects the complete text
  // with its prefixes. "listing interfaces" appears twice in one of them because the collector
  // adds it to a fake error that already begins that way.
  const struct {
    const char* name;
    std::function<void(WifiHost&)> change;
    std::string err;
  } cases[] = {
      {"no nl80211", [](WifiHost& h) { h.wifi.openErr = errorutil::Error("nl80211: Object not found"); },
       kPrefix + "Wi-Fi client: nl80211: Object not found"},
      {"interface query fails", [](WifiHost& h) { h.wifi.listErr = errorutil::Error("interfaces: Busy"); },
       kPrefix + "Wi-Fi interfaces: interfaces: Busy"},
      {"no wireless interface", [](WifiHost& h) { h.wifi.interfaces.clear(); }, kNotConnected},
      {"wireless interface without an address", [](WifiHost& h) { h.interfaces[1].addresses.clear(); }, kNotConnected},
      {"system listing fails", [](WifiHost& h) { h.interfacesErr = errorutil::Error("listing interfaces: denied"); },
       kPrefix + "getActiveInterface: listing interfaces: listing interfaces: denied"},
      {"disconnected", [](WifiHost& h) { h.wifi.networks.clear(); }, kPrefix + "current network: network: not associated"},
      {"station query fails", [](WifiHost& h) { h.wifi.stationErr = errorutil::Error("stations: Busy"); },
       kPrefix + "station information: stations: Busy"},
      {"no station", [](WifiHost& h) { h.wifi.stations.clear(); }, kPrefix + "station list empty"},
  };
  for (const auto& c : cases) {
    // A new host for each case keeps one change from reaching the next. It is built in place
    // because the fixture cannot be copied: its reader holds pointers to it.
    WifiHost host;
    c.change(host);
    EXPECT_EQ(wlanSampleV2(host.reader).collectNatively().Text(), c.err) << c.name;
  }
}

TEST(WlanSample, ThisMachineHasNoWirelessInterface) {
  // exists() has to come first, since is_empty() throws for a missing path.
  if (std::filesystem::exists("/sys/class/ieee80211") && !std::filesystem::is_empty("/sys/class/ieee80211")) {
    GTEST_SKIP() << "this machine has a Wi-Fi device";
  }
  // The real query: either the kernel has no nl80211 family or it lists no interface here.
  const auto err = wlanSampleV2(SystemHostInfo()).collectNatively();
  // The error must be present before its text is examined. Two beginnings are accepted because the
  // outcome depends on whether the kernel offers nl80211.
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("wlanSampleV2.collectNatively: Wi-Fi client: nl80211: ") ||
              err.Text().starts_with("wlanSampleV2.collectNatively: getActiveInterface: "))
      << err.Text();
}

}  // namespace
}  // namespace sampler
