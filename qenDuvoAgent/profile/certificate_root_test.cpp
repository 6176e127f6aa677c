#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commonUtils/errorutil/path.h"
#include "qenDuvoAgent/core/native_config_tool.h"
#include "qenDuvoAgent/profile/cert_test_util.h"
#include "qenDuvoAgent/profile/certificate.h"
#include "qenDuvoAgent/profile/payload_root_fixture.h"
#include "tests/support/service_account.h"

namespace profile {
namespace {

namespace fs = std::filesystem;
using testing::Base64;
using testing::Certificates;
using testing::kPlace;

std::string Certs(std::string_view name) { return errorutil::JoinPath({datainterface::GetDuvoCertsPath(), name}); }

constexpr char kUser[] = "nssowner";
constexpr char kHome[] = "/home/nssowner";
constexpr char kDatabase[] = "/home/nssowner/.pki/nssdb";

std::string CertPayload(const std::string& uuid, const std::string& type, const std::string& name,
                        const std::string& data, const std::string& password = "") {
  return testing::XMLPayload(kCertificatePayloadType, uuid,
                             {{"CertificateType", type},
                              {"CertificateName", name},
                              {"CertificateData", data},
                              {"CertificatePassword", password},
                              {"CertificateThumbprint", "AB12"}});
}

// One user's NSS database in the private homes.
class CertificatePayloadTest : public testing::PayloadRootTest {
 protected:
  void SetUp() override {
    PayloadRootTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Root's script folders are made in /tmp: an empty one shows whatever they leave there.
    ASSERT_NO_FATAL_FAILURE(MountEmpty("/tmp", "mode=1777"));
    ASSERT_EQ(std::system("getent passwd nssowner >/dev/null || useradd --no-create-home --home-dir /home/nssowner "
                          "--shell /usr/sbin/nologin nssowner"),
              0);
    const passwd* user = getpwnam(kUser);
    ASSERT_NE(user, nullptr);
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    fs::create_directories(kDatabase);
    fs::remove_all("/var/tmp/linked-db");
    fs::create_directories("/var/tmp/linked-db");
    ASSERT_EQ(chown("/var/tmp/linked-db", uid_, gid_), 0);
    for (const char* path : {kHome, "/home/nssowner/.pki", kDatabase}) ASSERT_EQ(chown(path, uid_, gid_), 0);
    AsUser({"certutil", "-N", "-d", std::string("sql:") + kDatabase, "--empty-password"});
  }
  std::string AsUser(std::vector<std::string> args) {
    args.insert(args.begin(), {"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                               "--clear-groups", "--"});
    return Run(args);
  }
  // The nicknames in the database, as root reads them.
  static std::string Listed(const std::string& database) {
    processutil::Process certutil;
    certutil.AppPath = "certutil";
    certutil.Args = {"-L", "-d", database};
    return certutil.Run().out;
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(CertificatePayloadTest, CAInstallsIntoTheUsersDatabaseAndIsRemoved) {
  // Databases that are not the user's own files: another owner's database in the user's home
  // (open to everyone, so that only the owner check keeps it out), the user's link named like a
  // database (to a database the user may change), and a link where NSS writes its module list,
  // which root would follow.
  fs::create_directories("/home/nssowner/rootdb");
  Run({"certutil", "-N", "-d", "/home/nssowner/rootdb", "--empty-password"});
  for (const auto& entry : fs::recursive_directory_iterator("/home/nssowner/rootdb")) {
    fs::permissions(entry.path(), fs::perms::all);
  }
  fs::permissions("/home/nssowner/rootdb", fs::perms::all);
  AsUser({"certutil", "-N", "-d", "/var/tmp/linked-db", "--empty-password"});
  fs::create_directories("/home/nssowner/linked");
  ASSERT_EQ(chown("/home/nssowner/linked", uid_, gid_), 0);
  fs::create_symlink("/var/tmp/linked-db/cert9.db", "/home/nssowner/linked/cert9.db");
  ASSERT_EQ(lchown("/home/nssowner/linked/cert9.db", uid_, gid_), 0);
  fs::remove(std::string(kDatabase) + "/pkcs11.txt");
  fs::create_symlink("/etc/qen-nss-victim", std::string(kDatabase) + "/pkcs11.txt");
  ASSERT_EQ(lchown((std::string(kDatabase) + "/pkcs11.txt").c_str(), uid_, gid_), 0);

  const std::string doc = testing::ProfileDoc(
      CertPayload("c1", "Cert", "CN=Corp Root CA,O=Example", Base64(Certificates().caDER)));
  ASSERT_FALSE(Apply(doc)) << EventsText();
  EXPECT_TRUE(isCertPayload_);

  EXPECT_EQ(Staged(), (std::vector<std::string>{"Corp_Root_CA.crt"}));
  const std::string staged = Certs("Corp_Root_CA.crt");
  EXPECT_EQ(qentest::ReadFile(staged), Certificates().caPEM);
  struct stat status {};
  ASSERT_EQ(stat(staged.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, qentest::ServiceAccountIds().uid);
  EXPECT_EQ(qentest::ReadFile(std::string(kPlace) + "/ca/Corp_Root_CA.crt"), Certificates().caPEM);
  EXPECT_TRUE(fs::exists(std::string(kPlace) + "/trust-updated"));
  EXPECT_NE(Listed(kDatabase).find("AB12"), std::string::npos);
  EXPECT_EQ(Listed("/home/nssowner/rootdb").find("AB12"), std::string::npos);
  EXPECT_EQ(Listed("/var/tmp/linked-db").find("AB12"), std::string::npos);
  EXPECT_FALSE(fs::exists("/etc/qen-nss-victim"));
  const auto rows = PayloadRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].VarData, R"({"CertName":"Corp_Root_CA.crt","KeyName":"","Password":"","Thumbprint":"AB12","IsCA":true})");

  ASSERT_FALSE(Apply(doc, Action::Remove)) << EventsText();
  EXPECT_EQ(Listed(kDatabase).find("AB12"), std::string::npos);
  EXPECT_FALSE(fs::exists(std::string(kPlace) + "/ca/Corp_Root_CA.crt"));
  EXPECT_FALSE(fs::exists(std::string(kPlace) + "/trust-updated"));
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  EXPECT_TRUE(PayloadRows().empty());
  EXPECT_TRUE(Events().empty()) << EventsText().front();
}

TEST_F(CertificatePayloadTest, BundleStagesKeyAndChainAndImports) {
  WriteCertConfig(std::string(kPlace) + "/ca", true);
  ASSERT_FALSE(Apply(testing::ProfileDoc(
      CertPayload("c1", "Pfx", "CN=device", Base64(testing::Bundle("s3cret", true)), "s3cret"))))
      << EventsText();

  EXPECT_EQ(Staged(), (std::vector<std::string>{"device.crt", "device.key"}));
    EXPECT_EQ(qentest::ReadFile(Certs("device.crt")), Certificates().leafPEM + Certificates().caPEM);
  EXPECT_TRUE(qentest::ReadFile(Certs("device.key")).starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  EXPECT_EQ(Run({"openssl", "pkey", "-in", Certs("device.key"), "-passin", "pass:s3cret"}), Certificates().keyPEM);
  EXPECT_EQ(qentest::ReadFile(std::string(kPlace) + "/keys/device.key"), qentest::ReadFile(Certs("device.key")));
  EXPECT_TRUE(fs::exists(std::string(kPlace) + "/certs/device.crt"));
  // pk12util brought the key: the user's database holds it under the thumbprint.
  EXPECT_NE(AsUser({"certutil", "-K", "-d", kDatabase}).find("AB12"), std::string::npos);
  // The password lasted only while the profile installed; nothing of the script is left.
  EXPECT_EQ(PayloadRows().at(0).VarData,
            R"({"CertName":"device.crt","KeyName":"device.key","Password":"","Thumbprint":"AB12","IsCA":false})");
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("qen-cert.")) << entry.path();
  }
}

// An empty password is a password too: the bundle still reaches the database.
TEST_F(CertificatePayloadTest, BundleWithAnEmptyPasswordImports) {
  ASSERT_FALSE(Apply(testing::ProfileDoc(
      CertPayload("c1", "Pfx", "CN=device", Base64(testing::Bundle("", false))))))
      << EventsText();
  EXPECT_TRUE(qentest::ReadFile(Certs("device.key")).starts_with("-----BEGIN PRIVATE KEY-----"));
  EXPECT_NE(AsUser({"certutil", "-K", "-d", kDatabase}).find("AB12"), std::string::npos);
}

TEST_F(CertificatePayloadTest, HostileNameStaysInsideItsFolder) {
  ASSERT_FALSE(Apply(testing::ProfileDoc(
      CertPayload("c1", "Cert", "CN=../../../etc/qen-evil", Base64(Certificates().leafDER)))))
      << EventsText();
  EXPECT_EQ(Staged(), (std::vector<std::string>{".._.._.._etc_qen-evil.crt"}));
  EXPECT_TRUE(fs::exists(std::string(kPlace) + "/certs/.._.._.._etc_qen-evil.crt"));
  EXPECT_FALSE(fs::exists("/etc/qen-evil.crt"));
}

TEST_F(CertificatePayloadTest, LinkPlantedAtAStagingNameIsNeverFollowed) {
  ASSERT_FALSE(filesystemutil::CreateDirectory(datainterface::GetDuvoCertsPath(), true, 0700));
  qentest::WriteFile("/etc/qen-target", "keep");
  const std::string link = Certs("Corp_Root_CA.crt");
  ASSERT_TRUE(qentest::AsServiceAccount([&] { return symlink("/etc/qen-target", link.c_str()) == 0; }));

  EXPECT_TRUE(Apply(testing::ProfileDoc(
                  CertPayload("c1", "Cert", "CN=Corp Root CA", Base64(Certificates().caDER))))
                  .Text()
                  .ends_with("install failed, rolled back the installation"));
  EXPECT_EQ(qentest::ReadFile("/etc/qen-target"), "keep");
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  EXPECT_TRUE(PayloadRows().empty());
  EXPECT_EQ(Events(), (std::vector<std::string>{"54 Office: profile: failed to parse/save certificate\n"}));
}

// The CA's trust-store update still succeeds after the failed copy: only the checked
// placement lines make the install fail.
TEST_F(CertificatePayloadTest, FailedPlacementFailsTheInstall) {
  WriteCertConfig(std::string(kPlace) + "/missing/ca");
  EXPECT_TRUE(Apply(testing::ProfileDoc(
                  CertPayload("c1", "Cert", "CN=Corp Root CA", Base64(Certificates().caDER))))
                  .Text()
                  .ends_with("install failed, rolled back the installation"));
  EXPECT_FALSE(fs::exists(std::string(kPlace) + "/trust-updated"));
  EXPECT_EQ(Listed(kDatabase).find("AB12"), std::string::npos);
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  EXPECT_TRUE(PayloadRows().empty());
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_TRUE(Events()[0].starts_with("54 Office: bash: cp: ")) << EventsText()[0];
}

TEST_F(CertificatePayloadTest, BadInputFailsThePayloadAndLeavesNothing) {
  const std::string bundle = Base64(testing::Bundle("s3cret", false));
  const struct {
    std::string type, name, data, password;
  } cases[] = {
      {"Cert", "CN=a", Base64("-----BEGIN CERTIFICATE-----\ngarbage\n"), ""},
      {"Cert", "CN=a", "not base64!", ""},
      {"Pfx", "CN=a", bundle, "wrong"},
      {"Der", "CN=a", Base64(Certificates().leafDER), ""},
      {"Cert", "CN=..", Base64(Certificates().leafDER), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.name + " " + c.password);
    const size_t before = Events().size();
    EXPECT_TRUE(Apply(testing::ProfileDoc(CertPayload("c1", c.type, c.name, c.data, c.password))));
    const auto events = Events();
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<ptrdiff_t>(before), events.end()),
              (std::vector<std::string>{"54 Office: profile: failed to parse/save certificate\n"}));
    EXPECT_EQ(Staged(), std::vector<std::string>{});
    EXPECT_TRUE(PayloadRows().empty());
  }
}

// The stored names go into root's removal lines: a row changed by another hand is refused.
TEST_F(CertificatePayloadTest, TamperedRowRemovesNothingOutsideItsFolders) {
  qentest::WriteFile("/etc/qen-keep", "keep");
  ASSERT_FALSE(Handle(databaseutil::DBTable::Profile)->Insert(databaseutil::ProfileInfo{"p1", "Office", 1, true, "", "u1"}));
  ASSERT_FALSE(Handle(databaseutil::DBTable::ProfilePayload)
                   ->Insert(databaseutil::PayloadInfo{
                       "c1", "p1", std::string(kCertificatePayloadType),
                       R"({"CertName":"../../../../etc/qen-keep","KeyName":"","Password":"","Thumbprint":"T","IsCA":false})"}));
  EXPECT_FALSE(Apply(testing::ProfileDoc(""), Action::Remove));
  EXPECT_EQ(qentest::ReadFile("/etc/qen-keep"), "keep");
  EXPECT_EQ(EventsText(),
            "57 Office: credentialsHandler.uninstall: stored file names are not file names: ../../../../etc/qen-keep, \n\n");
  EXPECT_TRUE(PayloadRows().empty());
}

// Waits in Apply for another payload's staging to show up in the certificate folder.
class WatchingTool final : public core::configurationTool {
 public:
  explicit WatchingTool(std::atomic<bool>& applying) : applying_(applying) {}
  void AddEventMsg(std::string_view) override {}
  errorutil::Result<int> Apply(std::string_view, std::string_view) override {
    applying_ = true;
    for (int i = 0; i < 30 && !sawOther; ++i) {
      sawOther = fs::exists(Certs("b.crt"));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {0, {}};
  }
  std::string EventMsg() const override { return {}; }
  errorutil::Error InstallDependencies(const std::vector<std::string>&) override { return {}; }
  errorutil::Error UninstallDependencies(const std::vector<std::string>&) override { return {}; }
  bool sawOther = false;

 private:
  std::atomic<bool>& applying_;
};

TEST_F(CertificatePayloadTest, OneCertificateInstallAtATimeStagingIncluded) {
  std::atomic<bool> applying = false;
  WatchingTool watching(applying);
  std::thread first([&] {
    credentialsHandler handler;
    handler.load({{{"", "CertificateType", "Cert"}, {"", "CertificateName", "CN=a"},
                   {"", "CertificateData", Base64(Certificates().leafDER)}},
                  std::string(kCertificatePayloadType), "a1"});
    EXPECT_FALSE(handler.install(*Handle(databaseutil::DBTable::ProfilePayload), watching));
  });
  while (!applying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  credentialsHandler second;
  second.load({{{"", "CertificateType", "Cert"}, {"", "CertificateName", "CN=b"},
                {"", "CertificateData", Base64(Certificates().leafDER)}},
               std::string(kCertificatePayloadType), "b1"});
  core::NativeConfigTool tool;
  EXPECT_FALSE(second.install(*Handle(databaseutil::DBTable::ProfilePayload), tool)) << tool.EventMsg();
  first.join();
  EXPECT_FALSE(watching.sawOther);
}

}  // namespace
}  // namespace profile
