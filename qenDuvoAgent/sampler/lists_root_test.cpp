// The application, managed-app, profile and certificate lists on the process store inside the
// sandbox: real dpkg-query, a fixture desktop-entry folder mounted over the system's, the snap
// and rpm stand-ins, and certificates made by openssl.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "databaseutil/handle.h"
#include "datainterface/storetest.h"
#include "qenDuvoAgent/puppet/puppet.h"
#include "qenDuvoAgent/sampler/applist.h"
#include "qenDuvoAgent/sampler/certfixtures.h"
#include "qenDuvoAgent/sampler/certlist.h"
#include "qenDuvoAgent/sampler/collect.h"
#include "qenDuvoAgent/sampler/managedapps.h"
#include "qenDuvoAgent/sampler/profilelist.h"
#include "qenDuvoAgent/sampler/testsupport.h"
#include "tests/support/service_account.h"

namespace sampler {
namespace {

using databaseutil::DBTable;
using databaseutil::ManagedAppInfo;
using datainterface::testing::LogCapture;
using datainterface::testing::PathPrefix;
using json = nlohmann::ordered_json;
using testing::Output;

constexpr char kFixtureApplications[] = QEN_SOURCE_DIR "/qenDuvoAgent/sampler/testdata/applications";
constexpr char kStandIns[] = QEN_SOURCE_DIR "/tests/standins";

// What dpkg-query says of an installed package: its version and size in bytes.
std::pair<std::string, int64_t> Dpkg(const std::string& package) {
  const std::string out = Output("dpkg-query", {"-W", "-f", "${Version} ${Installed-Size}", package});
  return {out.substr(0, out.find(' ')), std::stoll(out.substr(out.find(' ') + 1)) * 1024};
}

class Lists : public datainterface::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    datainterface::testing::SetOSRelease("ID=debian\nVERSION_ID=12\n");
    for (auto table : {DBTable::ManagedApps, DBTable::Profile, DBTable::ProfilePayload}) {
      ASSERT_FALSE(Handle(table)->Remove());
    }
  }

  static void Insert(DBTable table, const databaseutil::Record& record) { ASSERT_FALSE(Handle(table)->Insert(record)); }

  static ManagedAppInfo App(std::string appID, std::string packageID, std::string status, std::string version = "",
                            std::string varData = "") {
    std::string name = "App " + packageID;
    return {std::move(appID), std::move(packageID), std::move(name), std::move(version), "v1", "Internal", "1",
            std::move(status), false, false, std::move(varData)};
  }
};

// The fixture folder in place of /usr/share/applications while this object lives: a private
// layer over /usr/share (so the folder may be made where the machine has none), the fixture
// bound on top.
class DesktopEntries {
 public:
  DesktopEntries() {
    EXPECT_EQ(::mount("layers", layers_.Path().c_str(), "tmpfs", 0, nullptr), 0);
    std::filesystem::create_directories(layers_ / "upper");
    std::filesystem::create_directories(layers_ / "work");
    const std::string options = "lowerdir=/usr/share,upperdir=" + (layers_ / "upper") +
                                ",workdir=" + (layers_ / "work");
    EXPECT_EQ(::mount("overlay", "/usr/share", "overlay", 0, options.c_str()), 0);
    std::filesystem::create_directories(kDesktopEntriesFolder);
    EXPECT_EQ(::mount(kFixtureApplications, kDesktopEntriesFolder, nullptr, MS_BIND, nullptr), 0);
  }
  ~DesktopEntries() {
    ::umount(kDesktopEntriesFolder);
    ::umount("/usr/share");
    ::umount(layers_.Path().c_str());
  }
  DesktopEntries(const DesktopEntries&) = delete;
  DesktopEntries& operator=(const DesktopEntries&) = delete;

 private:
  qentest::TempDir layers_;
};

// The snap stand-in first on PATH, answering from a folder of this object.
class SnapStandIn {
 public:
  SnapStandIn() { ::setenv("QEN_SNAP_DIR", dir_.Path().c_str(), 1); }
  ~SnapStandIn() { ::unsetenv("QEN_SNAP_DIR"); }
  void List(const std::string& out) { qentest::WriteFile(dir_ / "list", out); }
  void Info(const std::string& name, const std::string& out) { qentest::WriteFile(dir_ / ("info-" + name), out); }

 private:
  qentest::TempDir dir_;
  PathPrefix path_{std::string(kStandIns) + "/snap"};
};

json AppEntry(const std::string& name, int64_t size, const std::string& version, const std::string& identifier,
              const std::string& type = "", const std::string& uuid = "") {
  json entry = {{"name", name}};
  if (size != 0) entry["dynamic_size"] = size;
  if (!version.empty()) entry["version"] = version;
  entry["identifier"] = identifier;
  if (!type.empty()) entry["application_type"] = type;
  if (!uuid.empty()) entry["application_uuid"] = uuid;
  entry["is_enriched"] = true;
  return entry;
}

TEST_F(Lists, ApplicationListFromEverySource) {
  Data("Version", "24.3.0\n");
  Data("InstalledSize", "2097152");  // KiB: 2147483648 bytes, whole
  std::filesystem::create_directories(kTandroFolder);
  qentest::WriteFile(std::string(kTandroFolder) + "/version.txt", "qen-tandro_3.1.4_amd64\n");
  qentest::WriteFile(std::string(kTandroFolder) + "/tandro", std::string(100000, 't'));
  // Puppet only where the machine has it. osquery answers its version; it has no folder to
  // measure.
  datainterface::testing::OSQueryStandIn osquery;
  osquery.Answer("--version", "osqueryi version 5.10.2\n");
  // The managed bash is also a desktop entry: listed once, as managed. openssl is installing,
  // so it comes from its desktop entry; custom-sqlite is asked for under its parsed id.
  Insert(DBTable::ManagedApps, App("uuid-1", "bash", "Managed", "0.1"));
  Insert(DBTable::ManagedApps, App("uuid-2", "custom-sqlite", "UserInstalledApp", "9.9", R"({"ParsedPackageID":"sqlite3"})"));
  Insert(DBTable::ManagedApps, App("uuid-3", "qen-absent-pkg", "Managed", "1.2"));
  Insert(DBTable::ManagedApps, App("uuid-4", "openssl", "Installing"));
  DesktopEntries desktop;
  SnapStandIn snap;
  snap.List("Name    Version   Rev   Tracking       Publisher  Notes\n"
            "core22  20240111  1122  latest/stable  canonical  base\n"
            "hello   2.10      42    latest/stable  canonical  -\n"
            "world   1.0       7     latest/stable  someone    -\n"
            "big     3.0       1     latest/stable  someone    -\n");
  snap.Info("core22", "name:      core22\nsnap-id:   amcUKQILKXHHTlmSa7NMdnXSx02dNeeT\n"
                      "installed:          20240111 (1122) 77MB base\n");
  // hello and world have no snap-id line: both empty, only hello stays.
  snap.Info("hello", "name:      hello\ninstalled:   2.10 (42) 49MB -\n");
  snap.Info("world", "name:      world\ninstalled:   1.0 (7) 1MB -\n");
  snap.Info("big", "name:   big\nsnap-id: big-id\ninstalled: 3.0 (1) 3GB -\n");

  LogCapture log;
  applicationListSample sample;
  ASSERT_FALSE(sample.collectNatively());

  const auto [bashVersion, bashSize] = Dpkg("bash");
  const auto [sqliteVersion, sqliteSize] = Dpkg("sqlite3");
  const auto [opensslVersion, opensslSize] = Dpkg("openssl");
  const int64_t tandroSize = std::stoll(Output("du", {"-s", kTandroFolder})) * 1024;
  json entries = {AppEntry("App bash", bashSize, bashVersion, "bash", "Internal", "uuid-1"),
                  AppEntry("App custom-sqlite", sqliteSize, sqliteVersion, "custom-sqlite", "Internal", "uuid-2"),
                  AppEntry("App qen-absent-pkg", 0, "1.2", "qen-absent-pkg", "Internal", "uuid-3"),
                  AppEntry("Corvane Duvo", 2147483648, "24.3.0", "corvane-duvo"),
                  AppEntry("Corvane Tandro", tandroSize, "3.1.4", "corvane-tandro")};
  if (auto [puppet, err] = puppet::GetPuppetAppPath(); !err) {
    entries.push_back(AppEntry("Puppet", 0, Output(puppet, {"--version"}), "com.puppetlabs.puppet"));
  }
  for (json entry : {AppEntry("OSQuery", 0, "5.10.2", "osquery"),
                     AppEntry("Crypto Tool", opensslSize, opensslVersion, "openssl"),
                     AppEntry("SQL Shell", sqliteSize, sqliteVersion, "sqlite3"),
                     AppEntry("core22", 77 * int64_t{1048576}, "20240111", "amcUKQILKXHHTlmSa7NMdnXSx02dNeeT"),
                     AppEntry("hello", 49 * int64_t{1048576}, "2.10", ""),
                     AppEntry("big", 3 * int64_t{1073741824}, "3.0", "big-id")}) {
    entries.push_back(std::move(entry));
  }
  const json expected = {{"application_entries", entries}};
  EXPECT_EQ(sample.ToJSON().dump(1), expected.dump(1));
  EXPECT_TRUE(log.Has("E getDesktopApps: loading /usr/share/applications/broken.desktop, error: line 3: "
                      "key-value delimiter not found: this line has no delimiter"))
      << log.Text();
  EXPECT_FALSE(log.Has("E applicationListSample")) << log.Text();
}

TEST_F(Lists, ApplicationListWithoutAnAgentVersionFails) {
  applicationListSample sample;
  EXPECT_EQ(sample.collectNatively().Text(),
            "applicationListSample.collectNatively: collectDefaultSample: collectDefaultAppInfo: getAppVersion: "
            "empty duvo version");
}

TEST_F(Lists, SnapFailuresKeepWhatCameBefore) {
  Data("Version", "24.3.0");
  SnapStandIn snap;
  snap.List("Name  Version  Rev\nfirst  1.0  1\nlonely\nthird  3.0  3\n");
  LogCapture log;
  applicationListSample sample;
  ASSERT_FALSE(sample.collectNatively());
  const json entries = sample.ToJSON().at("application_entries");
  EXPECT_EQ(entries.back(), AppEntry("first", 0, "1.0", "")) << entries.dump();
  EXPECT_TRUE(log.Has("E applicationListSample.collectNatively: collectSnapSample: inconsistent snap info string: lonely"))
      << log.Text();

  // A list that breaks the record rules.
  snap.List("Name  Version\nbad\"quote  1.0\n");
  applicationListSample broken;
  ASSERT_FALSE(broken.collectNatively());
  EXPECT_TRUE(log.Has("E applicationListSample.collectNatively: collectSnapSample: reading the snap list: parse error "
                      "on line 2, column 4: bare \" in non-quoted-field"))
      << log.Text();
}

// On an rpm system the package sizes come in bytes from rpm and are reported in bytes, not
// 1024 times that.
TEST_F(Lists, ApplicationListOnAnRpmSystem) {
  datainterface::testing::SetOSRelease("ID=fedora\n");
  Data("Version", "24.3.0");
  qentest::TempDir packages;
  qentest::WriteFile(packages / "packages", "bash 5.2.26 7738634\nopenssl 3.1.1 1843000\n");
  ::setenv("QEN_RPM_DIR", packages.Path().c_str(), 1);
  PathPrefix rpm(std::string(kStandIns) + "/rpm");
  DesktopEntries desktop;
  applicationListSample sample;
  ASSERT_FALSE(sample.collectNatively());
  ::unsetenv("QEN_RPM_DIR");
  const json entries = sample.ToJSON().at("application_entries");
  // Puppet's entry comes between them where the machine has puppet.
  const auto entry = [&entries](const std::string& identifier) {
    for (const json& app : entries) {
      if (app.value("identifier", "") == identifier) return app;
    }
    return json();
  };
  EXPECT_EQ(entry("bash"), AppEntry("Bash Shell", 7558 * 1024, "5.2.26", "bash")) << entries.dump();
  EXPECT_EQ(entry("openssl"), AppEntry("Crypto Tool", 1800 * 1024, "3.1.1", "openssl"));
}

TEST_F(Lists, ManagedAppListReportsEveryRowAsStored) {
  managedApplicationListSample empty;
  ASSERT_FALSE(empty.collectNatively());
  EXPECT_EQ(empty.ToJSON().dump(), "{}");

  Insert(DBTable::ManagedApps, App("uuid-1", "bash", "Managed", "", R"({"ParsedPackageID":"qen-absent-pkg"})"));
  Insert(DBTable::ManagedApps, App("uuid-2", "qen-absent-pkg", "ManagedButUninstalled", "1.0"));
  managedApplicationListSample sample;
  ASSERT_FALSE(sample.collectNatively());
  EXPECT_EQ(sample.ToJSON().dump(),
            json({{"entries",
                   {{{"bundle_identifier", "bash"}, {"flags", 5}, {"status", "Managed"}, {"application_uuid", "uuid-1"},
                     {"application_type", "Internal"}, {"version", Dpkg("bash").first}, {"is_enriched", true}},
                    {{"bundle_identifier", "qen-absent-pkg"}, {"flags", 5}, {"status", "ManagedButUninstalled"},
                     {"application_uuid", "uuid-2"}, {"application_type", "Internal"}, {"version", ""},
                     {"is_enriched", true}}}}})
                .dump());
}

TEST_F(Lists, ProfileList) {
  Setting("LinuxProfileID", "settings-id");
  Setting("LinuxProfileUuid", "settings-uuid");
  const auto collect = [] {
    profileListSample sample;
    auto err = sample.collectNatively();
    return std::make_pair(sample.ToJSON().dump(), err.Text());
  };
  EXPECT_EQ(collect().second.rfind("profileListSample.collectNatively: profileListSample.collect: ", 0), 0u);

  // The settings profile alone is listed, without payloads and not managed.
  Insert(DBTable::Profile, databaseutil::ProfileInfo{"settings-id", "Agent Settings", 3, false, "", "stored-uuid"});
  Insert(DBTable::ProfilePayload, databaseutil::PayloadInfo{"p0", "settings-id", "Settings", ""});
  EXPECT_EQ(collect().first,
            R"([{"payload_display_name":"Agent Settings","profile_version":3,"payload_version":3,)"
            R"("payload_description":"Linux_Profile","payload_identifier":"settings-id",)"
            R"("device_profile_uuid":"settings-uuid","payload_organization":"Obrinth",)"
            R"("payload_removal_disallowed":true}])");

  // With another profile, only that one, with its payloads; their uuids only with the
  // differential feature off.
  Insert(DBTable::Profile, databaseutil::ProfileInfo{"wifi-id", "Office Wi-Fi", 2, true, "", "wifi-uuid"});
  Insert(DBTable::ProfilePayload, databaseutil::PayloadInfo{"p1", "wifi-id", "Wifi", ""});
  Insert(DBTable::ProfilePayload, databaseutil::PayloadInfo{"p2", "wifi-id", "Certificate", ""});
  const std::string wifi = R"([{"payload_display_name":"Office Wi-Fi","profile_version":2,"payload_version":2,)"
                           R"("payload_description":"Linux_Profile","payload_identifier":"wifi-id",)"
                           R"("device_profile_uuid":"wifi-uuid","payload_organization":"Obrinth","is_managed":true,)";
  EXPECT_EQ(collect().first, wifi + R"("payloads":[{"payload_identifier":"wifi-id","payload_type":"Wifi"},)"
                                    R"({"payload_identifier":"wifi-id","payload_type":"Certificate"}]}])");
  Set(DBTable::FeatureFlag, "DSMDifferentialAction", int64_t{0});
  EXPECT_EQ(collect().first,
            wifi + R"("payloads":[{"payload_identifier":"wifi-id","payload_uuid":"p1","payload_type":"Wifi"},)"
                   R"({"payload_identifier":"wifi-id","payload_uuid":"p2","payload_type":"Certificate"}]}])");

  // A profile without payload rows, such as the settings profile once a settings document
  // gave the agent another settings id, is listed without payloads; the others keep theirs.
  Set(DBTable::FeatureFlag, "DSMDifferentialAction", int64_t{1});
  Setting("LinuxProfileID", "new-settings-id");
  ASSERT_FALSE(Handle(DBTable::ProfilePayload)->Delete("p0"));
  LogCapture log;
  const auto [list, err] = collect();
  EXPECT_EQ(err, "");
  EXPECT_EQ(list, R"([{"payload_display_name":"Agent Settings","profile_version":3,"payload_version":3,)"
                  R"("payload_description":"Linux_Profile","payload_identifier":"settings-id",)"
                  R"("device_profile_uuid":"stored-uuid","payload_organization":"Obrinth","is_managed":true,)"
                  R"("payload_removal_disallowed":true},)" +
                      wifi.substr(1) + R"("payloads":[{"payload_identifier":"wifi-id","payload_type":"Wifi"},)"
                                       R"({"payload_identifier":"wifi-id","payload_type":"Certificate"}]}])");
  EXPECT_TRUE(log.Only("W profileListSample.collect: populatePayloadDetails: profile: Agent Settings, error: "
                       "databaseutil.GetProfilePayloadList: no payloads for profile ID: settings-id"));
}

// The agent's certificate folder and a registered one, both the service account's.
class CertificateList : public Lists {
 protected:
  void SetUp() override {
    Lists::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::filesystem::remove_all(certs_);
    std::filesystem::remove_all(registered_);
    ASSERT_TRUE(qentest::MakeServiceAccountFolder(certs_));
    ASSERT_TRUE(qentest::MakeServiceAccountFolder(registered_));
    Data("Bundle", "com.skelmar.linux.agent");
  }

  static void Register(const std::vector<std::string>& folders) {
    Data(databaseutil::kNonDuvoCertPathsKey, nlohmann::json({{"Paths", {{"tunnel", folders}}}}).dump());
  }

  static json Collect() {
    certificateListSample sample;
    EXPECT_FALSE(sample.collectNatively());
    return sample.ToJSON();
  }

  const std::string certs_ = "/opt/obrinth/qen-duvo/data/Certs";
  const std::string registered_ = "/var/tmp/qen-registered-certs";
  qentest::TempDir made_;  // certificates made here, then copied into place
};

TEST_F(CertificateList, FilesOfTheAgentsFolder) {
  const std::string root = testing::MakeCertificate(made_.Path(), "root", "/C=US/O=Example/CN=Example Root");
  const std::string device = testing::MakeCertificate(made_.Path(), "device", "/C=US/O=Example/OU=Ops/CN=Device 7");
  const std::string chain = qentest::ReadFile(device) + qentest::ReadFile(root);
  qentest::WriteFile(certs_ + "/a.crt", chain);
  qentest::WriteFile(certs_ + "/b.crt", "not a certificate\n");
  qentest::WriteFile(certs_ + "/c.pem", qentest::ReadFile(root) + qentest::ReadFile(made_ / "root.key"));
  qentest::WriteFile(certs_ + "/d.key", qentest::ReadFile(made_ / "root.key"));
  qentest::WriteFile(certs_ + "/e.CRT", qentest::ReadFile(root));
  qentest::WriteFile(certs_ + "/f.pem", qentest::ReadFile(made_ / "root.key") + qentest::ReadFile(root));
  // A root-only file, and the service account's link to it.
  qentest::WriteFile("/etc/qen-secret.pem", qentest::ReadFile(root) + "secret\n");
  ::chmod("/etc/qen-secret.pem", 0600);
  ASSERT_TRUE(qentest::AsServiceAccount([this] { return ::symlink("/etc/qen-secret.pem", (certs_ + "/link.crt").c_str()) == 0; }));

  LogCapture log;
  const time_t before = std::time(nullptr);
  const json sample = Collect();
  // a.crt 1, b.crt 2 (not PEM), link.crt 3 (a link), c.pem 4, f.pem 5 (a key first).
  ASSERT_EQ(sample.at("certificate_entries").size(), 2u) << sample.dump(1);
  EXPECT_EQ(sample["certificate_entries"][0], json({{"data", chain}, {"id", 1}}));
  EXPECT_EQ(sample["certificate_entries"][1], json({{"data", qentest::ReadFile(root)}, {"id", 4}}));
  const json& info = sample.at("certificate_information_list");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].at("common_name"), testing::OpenSSLSubject(device));
  EXPECT_EQ(info[0].at("common_name"), "CN=Device 7,OU=Ops,O=Example,C=US");
  EXPECT_EQ(info[0].at("thumbprint"), testing::OpenSSLThumbprint(device));
  EXPECT_EQ(info[1].at("thumbprint"), testing::OpenSSLThumbprint(root));
  EXPECT_EQ(info[1].at("is_identity"), true);  // a CA, but with a common name
  EXPECT_TRUE(std::regex_match(info[0].at("created_at").get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  struct stat status{};
  ASSERT_EQ(::stat((certs_ + "/a.crt").c_str(), &status), 0);
  EXPECT_EQ(info[0].at("created_at"), RFC3339(status.st_ctim.tv_sec, true));
  const std::string updated = info[0].at("updated_at");
  EXPECT_TRUE(updated == RFC3339(before, false) || updated == RFC3339(before + 1, false)) << updated;
  EXPECT_EQ(sample.at("application_package_id"), "com.skelmar.linux.agent");
  EXPECT_FALSE(sample.contains("user_id"));

  EXPECT_TRUE(log.Has("W certificateListSample.collect: getCertificateData: failed to decode PEM data of " + certs_ +
                      "/b.crt"))
      << log.Text();
  EXPECT_TRUE(log.Has("W certificateListSample.collect: reading " + certs_ + "/link.crt: opening the file: ")) << log.Text();
  EXPECT_TRUE(log.Has("W certificateListSample.collect: getCertificateData: " + certs_ + "/f.pem: parsing the certificate: "))
      << log.Text();
}

// A registered folder may be anybody's: only certificate blocks that parse leave the device,
// and only from regular files of a bounded size.
TEST_F(CertificateList, RegisteredFoldersGiveOnlyTheirCertificates) {
  const std::string certificate = qentest::ReadFile(testing::MakeCertificate(made_.Path(), "c", "/CN=Registered"));
  const std::string key = qentest::ReadFile(made_ / "c.key");
  qentest::WriteFile(registered_ + "/a.crt", "secret before\n" + certificate + "secret between\n" + certificate);
  qentest::WriteFile(registered_ + "/b.crt", certificate + key + "-----BEGIN CERTIFICATE-----\nc2VjcmV0\n-----END CERTIFICATE-----\n");
  qentest::WriteFile(registered_ + "/c.crt", certificate + std::string(kMaxCertificateFileBytes, '#'));
  qentest::WriteFile(certs_ + "/own.crt", certificate);
  ASSERT_TRUE(qentest::AsServiceAccount([this] {
    return ::mkfifo((registered_ + "/d.crt").c_str(), 0600) == 0 &&
           ::symlink("/etc/shadow", (registered_ + "/e.crt").c_str()) == 0;
  }));
  // The agent's folder again is read once; written with a trailing "/" it is another folder.
  Register({registered_, certs_, certs_ + "/"});

  LogCapture log;
  const json sample = Collect();
  const json& entries = sample.at("certificate_entries");
  ASSERT_EQ(entries.size(), 4u) << sample.dump(1);
  EXPECT_EQ(entries[0], json({{"data", certificate}, {"id", 1}}));
  EXPECT_EQ(entries[1], json({{"data", certificate + certificate}, {"id", 2}}));
  EXPECT_EQ(entries[2], json({{"data", certificate}, {"id", 3}}));
  EXPECT_EQ(entries[3], json({{"data", certificate}, {"id", 7}}));
  EXPECT_TRUE(log.Has("W certificateListSample.collect: reading " + registered_ + "/c.crt: more than 1048576 bytes"))
      << log.Text();
  EXPECT_TRUE(log.Has("W certificateListSample.collect: reading " + registered_ + "/d.crt: opening the file: d.crt is "
                      "not a regular file"))
      << log.Text();
  EXPECT_TRUE(log.Has("W certificateListSample.collect: reading " + registered_ + "/e.crt: opening the file: "))
      << log.Text();
}

TEST_F(CertificateList, NothingToReportIsOneEmptyRecord) {
  LogCapture log;
  Register({"/var/tmp/qen-no-such-folder"});
  testing::FixedHost host;
  sampleCollection document;
  (void)collectSamples("", {SampleType::CertificateList}, document, host.reader);
  EXPECT_EQ(document.Serialize().value,
            R"({"device_type":"Linux","profile_list_samples":null,"certificate_list_samples":[{}],)"
            R"("application_list_samples":null})");
  EXPECT_TRUE(log.Has("I certificateListSample.collect: empty list received, probably no certificates installed on device"))
      << log.Text();

  // A registration that cannot be decoded: the agent's folder alone, with a warning.
  Data(databaseutil::kNonDuvoCertPathsKey, "{not json");
  certificateListSample sample;
  EXPECT_TRUE(sample.collectNatively().Text().starts_with("certificateListSample.collectNatively: findCertSamplingPaths: "));
  EXPECT_TRUE(log.Has("W certificateListSample.collect: defaulting to sampling only Duvo paths, error: "
                      "findCertSamplingPaths: "))
      << log.Text();
}

}  // namespace
}  // namespace sampler
