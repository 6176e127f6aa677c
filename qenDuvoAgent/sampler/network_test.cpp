#include <gtest/gtest.h>
#include <net/if.h>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/sampler/network.h"
#include "qenDuvoAgent/sampler/testsupport.h"
#include "tests/support/files.h"

namespace sampler {
namespace {

using datainterface::NetInterface;
using datainterface::testing::LogCapture;
using datainterface::testing::OSQueryStandIn;
using testing::kOSQuery;
using testing::FixedHost;
using testing::Query;

const std::string kRows = qentest::ReadFile(QEN_SOURCE_DIR "/tests/standins/osquery/network_adapters.json");

// Pairs of cases pin the order of the tests in TypeCode as well as its results. "wlp2s0" with the
// loopback flag still gives "2", 73 is up, loopback and running, and 4163 is up, broadcast,
// running and multicast. 4098 has broadcast and multicast but is not up, and IFF_UP alone has
// neither, so both give "0".
TEST(NetworkSample, TypeCodes) {
  const struct {
    const char* name;
    uint64_t flags;
    const char* code;
  } cases[] = {
      {"wlan0", 0, "2"},      {"wlp2s0", IFF_UP | IFF_LOOPBACK, "2"},
      {"lo", 73, "24"},       {"tun0", 4305, "23"},
      {"eth0", 4163, "6"},    {"eth0", IFF_UP | IFF_MULTICAST, "6"},
      {"eth0", 4098, "0"},    {"dummy0", IFF_UP, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeCode(c.name, c.flags), c.code) << c.name << " " << c.flags;
}

TEST(NetworkSample, LeaseTimes) {
  using namespace std::chrono;
  EXPECT_EQ(LeaseTime(testing::kCollectionTime), "2024-02-29T10:20:30Z");
  // The collection time falls on 29 February and 2074 is no leap year, so the date moves to 1
  // March while the clock time stays.
  EXPECT_EQ(LeaseTime(FiftyYearsLater(testing::kCollectionTime)), "2074-03-01T10:20:30Z");
  // Starting from a leap year, 2050 again lacks the day. The 999 milliseconds added below must be
  // cut off, not rounded up to second 02.
  const sys_seconds leapToLeap = sys_days{year{2000} / 2 / 29} + seconds(1);
  EXPECT_EQ(LeaseTime(FiftyYearsLater(leapToLeap + milliseconds(999))), "2050-03-01T00:00:01Z");
  // An ordinary date keeps its month and day, even one second before the year ends.
  EXPECT_EQ(LeaseTime(FiftyYearsLater(sys_days{year{2026} / 12 / 31} + hours(23) + minutes(59) + seconds(59))),
            "2076-12-31T23:59:59Z");
}

TEST(NetworkSample, OSQueryRowsMatchTheFixture) {
  OSQueryStandIn osquery;
  osquery.Answer(Query(SampleType::NetworkAdapter), kRows);
  FixedHost host;
  networkSample sample(host.reader);
  ASSERT_FALSE(sample.collectUsingOSQuery(kOSQuery));
  EXPECT_EQ(sample.ToJSON(), nlohmann::ordered_json::parse(
                                 qentest::ReadFile(QEN_SOURCE_DIR "/qenDuvoAgent/sampler/testdata/network_osquery.json")));
  // Shows that osquery was run once, with the JSON switch and the query as two separate arguments.
  EXPECT_EQ(osquery.Requests(), "--json\n" + Query(SampleType::NetworkAdapter) + "\n--\n");
}

TEST(NetworkSample, OddOSQueryAnswers) {
  OSQueryStandIn osquery;
  FixedHost host;
  LogCapture log;

  // No row: the list is absent and the document carries null.
  osquery.Answer(Query(SampleType::NetworkAdapter), "[]");
  // A new sample starts with an empty list, so the null below proves that the run itself removed
  // it.
  networkSample none(host.reader);
  ASSERT_FALSE(none.collectUsingOSQuery(kOSQuery));
  EXPECT_TRUE(none.ToJSON().is_null());

  // Flags that are not a number drop the adapters built so far: an empty list, no failure.
  osquery.Answer(Query(SampleType::NetworkAdapter),
                 R"([{"AdapterName":"eth0","Address":"10.0.0.1","Flags":"4163"},)"
                 R"({"AdapterName":"eth1","Address":"10.0.0.2","Flags":"up"}])");
  // The first row is valid and eth0 is already built when "up" fails to parse. The result is
  // assigned at the very end, so the sample keeps its initial empty list, which prints as [] and
  // not as null.
  networkSample badFlags(host.reader);
  ASSERT_FALSE(badFlags.collectUsingOSQuery(kOSQuery));
  EXPECT_EQ(badFlags.ToJSON().dump(), "[]");
  EXPECT_TRUE(log.Has(R"(E networkSample.finalizeSample: failed to get flags, error: parsing: "up": invalid syntax)"))
      << log.Text();

  // A failing run must be both returned and logged. The returned text names each layer it passed
  // through, while the log line starts with the lead given by the network sample.
  osquery.Answer(Query(SampleType::NetworkAdapter), "", 1);
  EXPECT_TRUE(networkSample(host.reader)
                  .collectUsingOSQuery(kOSQuery)
                  .Text()
                  .starts_with("networkSample.collectUsingOSQuery: util.collectUsingOSQuery: Process.Run: "));
  EXPECT_TRUE(log.Has("E networkSample.collectUsingOSQuery: osquery failed :Process.Run: ")) << log.Text();
  // The caller's lead replaces the general one, so the failure must not be logged under the
  // general name.
  EXPECT_FALSE(log.Has("E util.collectUsingOSQuery")) << log.Text();
  // The run succeeds here but prints nothing, which is an error of its own and differs from the
  // valid empty array "[]" above.
  osquery.Answer(Query(SampleType::NetworkAdapter), "");
  EXPECT_EQ(networkSample(host.reader).collectUsingOSQuery(kOSQuery).Text(),
            "networkSample.collectUsingOSQuery: util.collectUsingOSQuery: osquery failed to generate query output");
}

TEST(NetworkSample, NativeAddressChoice) {
  // Pairs address bytes with mask bytes; despite its name it serves the IPv6 cases too.
  const auto v4 = [](std::vector<uint8_t> bytes, std::vector<uint8_t> mask) {
    return datainterface::InterfaceAddress{std::move(bytes), std::move(mask)};
  };
  const std::vector<uint8_t> six1 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<uint8_t> six2 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const std::vector<uint8_t> mask64(8, 0xff), mask128(16, 0xff);
  std::vector<uint8_t> prefix64 = mask64;
  // Eight bytes of 0xff followed by eight zero bytes make the /64 mask, printed as
  // ffff:ffff:ffff:ffff::.
  prefix64.resize(16, 0);
  const struct {
    const char* name;
    std::vector<datainterface::InterfaceAddress> addresses;
    std::pair<std::string, std::string> chosen;
  } cases[] = {
      {"none", {}, {"", ""}},
      {"first IPv4 ends the walk", {v4(six1, prefix64), v4({10, 0, 0, 1}, {255, 255, 255, 0}), v4({10, 0, 0, 2}, {255, 0, 0, 0})},
       {"10.0.0.1", "255.255.255.0"}},
      {"last IPv6 with the last mask", {v4(six1, prefix64), v4(six2, mask128)},
       {"fd00::2", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}},
      {"no mask is no address", {v4({10, 0, 0, 1}, {}), v4(six1, prefix64)}, {"fd00::1", "ffff:ffff:ffff:ffff::"}},
  };
  // In the last case the IPv4 address would win if it had a mask; without one it is skipped and
  // the IPv6 address is chosen.
  for (const auto& c : cases) {
    EXPECT_EQ(getAddresses(NetInterface{1, "x", 0, {}, c.addresses}), c.chosen) << c.name;
  }
}

TEST(NetworkSample, NativeListing) {
  FixedHost host;
  // "lo" has a hardware address and one IPv4 address. "tn0" has neither, which exercises the zero
  // hardware address and the empty address texts.
  host.interfaces = {
      {1, "lo", 73, std::vector<uint8_t>(6, 0), {{{127, 0, 0, 1}, {255, 0, 0, 0}}}},
      {4, "tn0", 4305, {}, {}},
  };
  networkSample sample(host.reader);
  ASSERT_FALSE(sample.collectNatively());
  const std::string lease = R"("dhcp_enabled":"0","dhcp_ip_address":"0.0.0.0","dhcp_ip_mask":"0.0.0.0",)"
                            R"("dhcp_context":"0","lease_obtained":"2024-02-29T10:20:30Z",)"
                            R"("lease_expires":"2074-03-01T10:20:30Z",)";
  // Empty texts are left out of the document, so "tn0" shows no current address, and its single
  // list entry holds nothing but the context.
  EXPECT_EQ(sample.ToJSON().dump(),
            R"([{"type":"24","adapter_name":"lo","mac_address":"00:00:00:00:00:00","current_ip_address":"127.0.0.1",)"
            R"("current_ip_mask":"255.0.0.0",)" + lease +
                R"("ip_addresses":[{"ip_address":"127.0.0.1","ip_mask":"255.0.0.0","context":"0"}]},)"
                R"({"type":"23","adapter_name":"tn0","mac_address":"00:00:00:00:00:00",)" + lease +
                R"("ip_addresses":[{"context":"0"}]}])");

  // No interface at all: an empty list; a failed listing fails the kind.
  host.interfaces.clear();
  networkSample empty(host.reader);
  ASSERT_FALSE(empty.collectNatively());
  EXPECT_EQ(empty.ToJSON().dump(), "[]");
  host.interfacesErr = errorutil::Error("listing interfaces: Operation not permitted");
  // The phrase appears twice because collectNatively puts its own step text before the message of
  // the host reader.
  EXPECT_EQ(networkSample(host.reader).collectNatively().Text(),
            "networkSample.collectNatively: listing interfaces: listing interfaces: Operation not permitted");
}

}  // namespace
}  // namespace sampler
