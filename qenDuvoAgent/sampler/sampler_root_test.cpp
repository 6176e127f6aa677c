// Collections sent to the management-server stand-in over HTTPS, and the managed-app scan on
// the process store, inside the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "commonUtils/processutil/privileges.h"
#include "databaseutil/handle.h"
#include "datainterface/command.h"
#include "datainterface/storetest.h"
#include "qenDuvoAgent/sampler/capability.h"
#include "qenDuvoAgent/sampler/collect.h"
#include "qenDuvoAgent/sampler/system.h"
#include "qenDuvoAgent/sampler/testsupport.h"
#include "tests/standins/tandro/tandro_app.h"
#include "tests/support/enrolled_device.h"
#include "tests/support/private_network.h"
#include "tests/support/startable.h"

namespace sampler {
namespace {

using databaseutil::DBTable;
using databaseutil::ManagedAppInfo;
using datainterface::testing::LogCapture;
using datainterface::testing::OSQueryStandIn;

constexpr char kSamplePath[] = "/deviceservices/skmdmsdk/v2/samples";

class Transmission : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked before the server is used here.
    if (IsSkipped() || HasFatalFailure()) return;
    // The handler reads status_ at the time of each request, so a test can change the answer
    // between two transmissions without registering it again.
    HandlePost(kSamplePath, [this](const httplib::Request&, httplib::Response& res) { res.status = status_; });
    Setting("DeviceSamples.AppPath", kSamplePath);
    osquery_.Answer(testing::Query(SampleType::Memory), testing::kMemoryRow);
    osquery_.Answer(testing::Query(SampleType::SystemV4), testing::kSystemRow);
  }

  // Atomic because the test writes it while the server's handler reads it, which may happen on
  // another thread.
  std::atomic<int> status_ = 200;
  OSQueryStandIn osquery_;
  testing::FixedHost host_;
};

TEST_F(Transmission, MemoryAndSystemThroughOSQueryArriveSignedAsOneDocument) {
  ASSERT_FALSE(collectAndTransmit({SampleType::Memory, SampleType::SystemV4}, host_.reader));
  const auto requests = Server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kSamplePath);
  EXPECT_EQ(mgmtserver::CheckSignature(requests[0], kSigningKey), "");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/octet-stream");
  const auto document = nlohmann::ordered_json::parse(requests[0].body);
  // The additional pair of braces around a record makes an array with one object in it. The three
  // list kinds appear as null although they were not requested, whereas a kind such as the network
  // adapters has no key at all.
  const nlohmann::ordered_json expected = {
      {"device_type", "Linux"},
      {"memory_samples",
       {{{"total_physical_memory", 8192},
         {"total_physical_memory_unit", 10},
         {"available_physical_memory", 3072},
         {"available_physical_memory_unit", 10},
         {"total_virtual", 2048},
         {"available_virtual", 1024}}}},
      {"system_samples_v4",
       {{{"device_type", "Linux"},
         {"os_version_major", 5},
         {"os_version_minor", 15},
         {"processor_architecture", ArchitectureCode(BuildArchitecture())},
         {"oem_info", "ThinkCentre M70q"},
         {"platform_type", "ubuntu"},
         {"hardware_identifier", "x86_64"},
         {"cellular_technology", "0"},
         {"device_capacity", 31},
         {"serial_number", "HW-SERIAL"},
         {"device_name", "osq-host"},
         {"modem_firmware_version", "0"}}}},
      {"profile_list_samples", nullptr},
      {"certificate_list_samples", nullptr},
      {"application_list_samples", nullptr},
  };
  // Comparing the dumps instead of single values makes the order of the keys part of the check.
  EXPECT_EQ(document.dump(), expected.dump());
  EXPECT_EQ(document.dump(), requests[0].body);  // compact, in this order
}

TEST_F(Transmission, NativeDocumentFromTheSystemReader) {
  // No osquery anywhere: the native probes of this host fill the records.
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  if (!datainterface::GetOSQueryPath().empty()) GTEST_SKIP() << "osquery is installed on this host";
  Data("SerialNumber", "STORED-SERIAL");
  ASSERT_FALSE(CollectAndTransmitSample({SampleType::SystemV4, SampleType::Memory}));
  const auto requests = Server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto document = nlohmann::json::parse(requests[0].body);
  const auto& system = document.at("system_samples_v4").at(0);
  EXPECT_EQ(system.at("serial_number"), "STORED-SERIAL");
  // The osquery record carries this key and the native one does not, so its absence shows which
  // path filled the record. The check for total_virtual below does the same for memory.
  EXPECT_FALSE(system.contains("cellular_technology"));
  // A whole capacity has to be written without a fraction, as 31 and not 31.0.
  EXPECT_TRUE(system.at("device_capacity").is_number_integer());
  const auto& memory = document.at("memory_samples").at(0);
  EXPECT_EQ(memory.at("total_physical_memory_unit"), 10);
  EXPECT_FALSE(memory.contains("total_virtual"));
}

TEST_F(Transmission, StatusesOtherThan200And202Fail) {
  // 201 and 204 are in the list because they are successes in HTTP too: a check for the whole 2xx
  // range would wrongly accept them.
  for (int status : {200, 202, 201, 204, 401, 500}) {
    status_ = status;
    const auto err = collectAndTransmit({SampleType::Memory}, host_.reader);
    if (status == 200 || status == 202) {
      EXPECT_FALSE(err) << status << ": " << err.Text();
    } else {
      EXPECT_EQ(err.Text(), "sampler.CollectAndTransmitSample: transmitSample: transmit status: " + std::to_string(status));
    }
  }
}

TEST_F(Transmission, TransportFailureIsReturned) {
  // A server whose certificate the device does not trust: reachable, but no request gets through.
  mgmtserver::TestCA stranger("stranger");
  // Its certificate comes from a CA of its own, so the handshake breaks off before a request is
  // sent. That is why the server's request list stays empty at the end.
  mgmtserver::Server untrusted({.tls = true, .ca = &stranger});
  Setting("Beacon.Server", "127.0.0.1:" + std::to_string(untrusted.Port()));
  LogCapture log;
  const auto err = collectAndTransmit({SampleType::Memory}, host_.reader);
  EXPECT_TRUE(err.Text().starts_with("sampler.CollectAndTransmitSample: transmitSample: ")) << err.Text();
  // Only the start of the line is compared, since the port differs from run to run and the rest is
  // the transport's own text.
  EXPECT_TRUE(log.Has("E transmitSample: url: https://127.0.0.1:")) << log.Text();
  EXPECT_TRUE(untrusted.Requests().empty());
}

TEST_F(Transmission, FeatureOffSendsNothing) {
  Set(DBTable::FeatureFlag, "SampleCollection", int64_t{0});
  LogCapture log;
  // An empty request stands for every kind, which makes it the strongest case for sending nothing.
  // The switched-off feature counts as success, not as an error.
  EXPECT_FALSE(collectAndTransmit({}, host_.reader));
  EXPECT_TRUE(Server().Requests().empty());
  // No query was run either, so the flag is consulted before the collection and not just before
  // the transmission.
  EXPECT_EQ(osquery_.Requests(), "");
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 3u) << log.Text();
  EXPECT_EQ(entries[0], "I CollectAndTransmitSample ++");
  EXPECT_EQ(entries[1], "W New sample collection features are disabled");
  EXPECT_EQ(entries[2], "I CollectAndTransmitSample --");
}

TEST_F(Transmission, MissingSamplePathFailsWithTheWholeChain) {
  // SetUp stored this path; without it the endpoint cannot be built, though the memory sample
  // itself can still be collected.
  ASSERT_FALSE(Handle(DBTable::AgentSettings)->Delete("DeviceSamples.AppPath"));
  // Each layer puts its own name in front of the error it passes on, so the chain reads from the
  // outermost call to the cause.
  EXPECT_EQ(collectAndTransmit({SampleType::Memory}, host_.reader).Text(),
            "sampler.CollectAndTransmitSample: transmitSample: datainterface.GetInterrogatorEndPoint: failed to get "
            "server URL");
  EXPECT_TRUE(Server().Requests().empty());
}

// The NetworkAdapter document of a fresh network namespace, made on a thread of its own with
// `commands` of `ip`; the lease times come from the fixed clock.
std::string NativeAdaptersInPrivateNetwork(const std::vector<std::vector<std::string>>& commands) {
  return qentest::InPrivateNetwork(commands, [] {
    // A copy of the system reader, so that the clock can be replaced here without changing the
    // shared reader; the interfaces still come from the real system.
    HostInfoReader host = SystemHostInfo();
    host.now = [] { return std::chrono::system_clock::time_point(testing::kCollectionTime); };
    sampleCollection document;
    (void)collectSamples("", {SampleType::NetworkAdapter}, document, host);
    return document.Serialize().value;
  });
}

// The veth pair gets fixed indexes and hardware addresses because the kernel would otherwise pick
// them and no fixture could match. The nodad option skips duplicate address detection, so the IPv6
// addresses are usable at once and not tentative for a while.
TEST(NetworkAdapters, NativeListingOfAPrivateNetworkMatchesTheFixture) {
  QEN_REQUIRE_SANDBOX();
  // lo; a tun device without a hardware address, up, with two IPv6 addresses (the system lists
  // the newer first, so the older is the last one and reported); a veth pair: ve0 up with IPv4
  // and IPv6, its peer ve1 down without any address.
  const std::string json = NativeAdaptersInPrivateNetwork({
      {"link", "set", "lo", "up"},
      {"tuntap", "add", "mode", "tun", "tn0"},
      {"addr", "add", "fd00:9::1/64", "dev", "tn0", "nodad"},
      {"addr", "add", "fd00:9::2/112", "dev", "tn0", "nodad"},
      {"link", "set", "tn0", "up"},
      {"link", "add", "ve0", "index", "10", "address", "02:00:00:00:00:0a", "type", "veth", "peer", "name", "ve1",
       "index", "11", "address", "02:00:00:00:00:0b"},
      {"addr", "add", "fd00:20::1/64", "dev", "ve0", "nodad"},
      {"addr", "add", "10.20.30.1/24", "dev", "ve0"},
      {"link", "set", "ve0", "up"},
  });
  const auto fixture = nlohmann::ordered_json::parse(
      qentest::ReadFile(QEN_SOURCE_DIR "/qenDuvoAgent/sampler/testdata/network_native.json"));
  // The fixture is parsed and dumped again, so its file may be indented freely, but the order of
  // its keys must match that of the record.
  EXPECT_EQ(json, fixture.dump());
}

// The capability mask with the remote-support application's stand-in on its fallback socket.
class Capability : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    processutil::InitPrivileges();
    ServeEvents();
  }
  static std::string Collect() {
    capabilitySample sample;
    EXPECT_FALSE(sample.collectNatively());
    return sample.ToJSON().dump();
  }
  // The complete record with the mask as its only variable part. The zero and empty members are
  // spelled out because this kind writes them, where PutNonZero would leave them out.
  static std::string Mask(const std::string& capabilities) {
    return R"({"manufacturer_id":0,"enterprise_api_version":0,"enterprise_version_description":"","capabilities":")" +
           capabilities + R"("})";
  }
};

TEST_F(Capability, RemoteSupportAndFeatures) {
  QEN_REQUIRE_STARTABLE_PROGRAMS();  // the application's stand-in
  using tandrotest::Info;
  using tandrotest::Status;
  // The cases isolate single bits of the fifth byte. 0x32 is 0x20 + 0x10 + 0x02: 0x20 goes away
  // when the differential feature is off (0x12), 0x02 when the application is missing or remote
  // management is off (0x30), and 0x10 remains in all five cases. By the numbering of
  // SetCapability these are bits 37, 36 and 33, since the fifth byte starts at bit 32.
  const struct {
    const char* name;
    bool app, remoteManagement, differential;
    const char* capabilities;
    size_t frames;
  } cases[] = {
      {"all three", true, true, true, "AAAAADIAAAA=", 3},                     // 00 00 00 00 32 00 00 00
      {"no application", false, true, true, "AAAAADAAAAA=", 0},              // 30
      {"neither", false, true, false, "AAAAABAAAAA=", 0},                     // 10
      {"application, feature off", true, true, false, "AAAAABIAAAA=", 3},    // 12
      {"remote management off", true, false, true, "AAAAADAAAAA=", 0},       // not even bound
  };
  for (const auto& c : cases) {
    Set(DBTable::FeatureFlag, "RemoteManagement", int64_t{c.remoteManagement});
    Set(DBTable::FeatureFlag, "DSMDifferentialAction", int64_t{c.differential});
    // Bound, then bound again and already registered.
    std::unique_ptr<tandrotest::TandroApp> app;
    // The pointer belongs to the loop body, so one case's application is gone before the next case
    // starts its own.
    if (c.app) {
      app = std::make_unique<tandrotest::TandroApp>(nlohmann::json::array({Status(0), Status(0), Info("https://rs", true)}));
    }
    EXPECT_EQ(Collect(), Mask(c.capabilities)) << c.name;
    // The three frames match the three queued answers. A case without an application has no
    // payloads to count and expects 0.
    EXPECT_EQ(app ? app->Payloads().size() : 0u, c.frames) << c.name;
  }
  EXPECT_TRUE(Events().empty());
}

TEST_F(Capability, AFailedRegistrationOnlyLogs) {
  QEN_REQUIRE_STARTABLE_PROGRAMS();  // the application's stand-in
  // Bound, then not registered, and no names stored to register with.
  const tandrotest::TandroApp app(
      nlohmann::json::array({tandrotest::Status(0), tandrotest::Status(0), tandrotest::Info("", false)}));
  LogCapture log;
  // The same mask as in the case with everything available: the bit depends on the application
  // being bound, and a registration that fails afterwards does not take it back.
  EXPECT_EQ(Collect(), Mask("AAAAADIAAAA="));
  EXPECT_TRUE(log.Has("I Remote management capability is available")) << log.Text();
  EXPECT_TRUE(log.Has("E capabilitySample.collect: RegisterTandro RegisterTandro: FetchTandroInfo: ")) << log.Text();
}

TEST(CapabilityBits, SetCapability) {
  capabilitySample sample;
  // The mask has 8 bytes, so the bits run from 0 to 63 and 64 is the first one refused.
  EXPECT_EQ(sample.SetCapability(64).Text(), "capabilitySample.SetCapability: invalid capability bit specified");
  EXPECT_FALSE(sample.SetCapability(63));
  // Setting the bit a second time must leave it set; toggling it would clear it again and fail the
  // comparison below.
  EXPECT_FALSE(sample.SetCapability(63));
  EXPECT_FALSE(sample.SetCapability(0));
  // Bit n is in byte n / 8 at position n % 8, counted from the lowest bit: 0 gives 0x01 in the
  // first byte, 63 gives 0x80 in the eighth.
  EXPECT_EQ(sample.Bytes, (std::array<uint8_t, 8>{0x01, 0, 0, 0, 0, 0, 0, 0x80}));
}

// The managed-app scan against a dpkg-query stand-in that answers from a list of installed
// packages and, asked about a package with a hook, first runs the hook (another writer of the
// store acting between the scan's read and its write).
class ManagedAppScan : public datainterface::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    datainterface::testing::SetOSRelease("ID=debian\nVERSION_ID=12\n");
    // The package name is taken from the last argument. It is compared literally and as a whole
    // line, so a name that is part of another does not match. The script exits with 0 for a
    // missing package too, which therefore shows as empty output and not as a failed run.
    qentest::WriteFile(dir_ / "dpkg-query",
                       "#!/bin/bash\n"
                       "dir=$(dirname \"$0\")\n"
                       "id=${!#}\n"
                       "[[ -f $dir/hook-$id ]] && bash \"$dir/hook-$id\"\n"
                       "grep -qxF -- \"$id\" \"$dir/installed\" && echo 'install ok installed'\n"
                       "exit 0\n");
    ::chmod((dir_ / "dpkg-query").c_str(), 0755);
    qentest::WriteFile(dir_ / "installed", "installed-pkg\n");
    ASSERT_FALSE(Handle(DBTable::ManagedApps)->Remove());
  }

  void Hook(const std::string& packageID, const std::string& sql) {
    qentest::WriteFile(dir_ / ("hook-" + packageID),
                       "sqlite3 /opt/obrinth/qen-duvo/data/AgentData.db \"" + sql + "\"\n");
  }

  static void Insert(const std::vector<ManagedAppInfo>& rows) {
    auto apps = Handle(DBTable::ManagedApps);
    // A failed assertion leaves only this helper, not the test that called it; the test then goes
    // on with fewer rows and fails in its comparison.
    for (const auto& row : rows) ASSERT_FALSE(apps->Insert(row));
  }

  static std::vector<ManagedAppInfo> Rows() {
    auto [rows, err] = databaseutil::ReadAllAs<ManagedAppInfo>(*Handle(DBTable::ManagedApps));
    EXPECT_FALSE(err) << err.Text();
    return rows;
  }

  // The braces fill ManagedAppInfo by position, so a change in the order of its fields has to be
  // followed here.
  static ManagedAppInfo App(std::string appID, std::string packageID, std::string status, std::string varData = "") {
    return {std::move(appID), std::move(packageID), "Name", "1.0", "v1", "deb", "100", std::move(status),
            true, false, std::move(varData)};
  }

  // Must be declared before path_, whose initializer uses it. Destruction runs in reverse, so the
  // path prefix goes before the folder does.
  qentest::TempDir dir_;
  datainterface::testing::PathPrefix path_{dir_.Path().string()};
};

// Expected to change are a1, whose VarData names a missing package although its column names an
// installed one, and a4, a user-installed app. a2 falls back to its column because its VarData is
// no JSON, a3 is still installing, a5 is installed, and a6 shows that the status is compared with
// regard to case.
TEST_F(ManagedAppScan, MarksManagedRowsWhosePackageIsGone) {
  const std::vector<ManagedAppInfo> rows = {
      App("a1", "installed-pkg", "Managed", R"({"ParsedPackageID":"gone-pkg"})"),
      App("a2", "installed-pkg", "Managed", "not json"),
      App("a3", "gone-pkg", "Installing"),
      App("a4", "gone-pkg", "UserInstalledApp"),
      App("a5", "installed-pkg", "Managed"),
      App("a6", "gone-pkg", "managed"),
  };
  Insert(rows);
  ScanManagedApps();
  std::vector<ManagedAppInfo> expected = rows;
  expected[0].Status = "ManagedButUninstalled";
  expected[3].Status = "ManagedButUninstalled";
  // Whole rows are compared, so a change to a column other than Status would fail the test as
  // well.
  EXPECT_EQ(Rows(), expected);
}

// The expected rows rule out writing back a whole row as it was read: that would undo the new
// version of a2. They also demand that the state be checked again at the write, or a1 would lose
// its new status, and that rows be told apart by more than the package ID, or a3 would be marked
// along with a2.
TEST_F(ManagedAppScan, ChangesMadeMeanwhileAreKept) {
  // a1: an install starts while the scan asks about it; a2: its version changes meanwhile;
  // a3 shares a2's package id and is in another state.
  Insert({App("a1", "raced-pkg", "Managed"), App("a2", "shared-pkg", "Managed"), App("a3", "shared-pkg", "Installing")});
  Hook("raced-pkg", "UPDATE ManagedApps SET Status = 'Installing' WHERE AppID = 'a1'");
  Hook("shared-pkg", "UPDATE ManagedApps SET Version = '2.0' WHERE AppID = 'a2'");
  ScanManagedApps();
  std::vector<ManagedAppInfo> expected = {App("a1", "raced-pkg", "Installing"),
                                          App("a2", "shared-pkg", "ManagedButUninstalled"),
                                          App("a3", "shared-pkg", "Installing")};
  expected[1].Version = "2.0";
  EXPECT_EQ(Rows(), expected);
}

TEST_F(ManagedAppScan, RunsBeforeACollectionOnlyWhenItHasAnAppKind) {
  Insert({App("a1", "gone-pkg", "Managed")});
  testing::FixedHost host;
  sampleCollection document;
  (void)collectSamples("", {SampleType::Memory, SampleType::SecurityInformation, SampleType::All}, document, host.reader);
  // An All that is not first is not expanded, so this request names no app kind and the row is
  // expected to stay as it was.
  EXPECT_EQ(Rows().at(0).Status, "Managed");
  (void)collectSamples("", {SampleType::Memory, SampleType::ManagedAppList}, document, host.reader);
  EXPECT_EQ(Rows().at(0).Status, "ManagedButUninstalled");
}

TEST_F(ManagedAppScan, EmptyTableIsNoFailure) {
  LogCapture log;
  ScanManagedApps();
  EXPECT_TRUE(log.Only(""));
}

}  // namespace
}  // namespace sampler
