/*
 * Installs and removes profiles holding Wi-Fi payloads, as root in a sandbox, and compares the
 * exact argument lists that reach a recording nmcli. SetUp moves to a new network, adds a
 * wireless-looking interface and tells the recorder its folder. A test applies a profile document,
 * or fills the handler or a JSON profile directly, then reads and empties the record with Calls().
 * The payload rows, queued events, certificate folder and log are checked beside it. Files under
 * /tmp that the hostile inputs would create show whether any of that text was run by a shell.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commonUtils/errorutil/path.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/core/native_config_tool.h"
#include "qenDuvoAgent/profile/cert_test_util.h"
#include "qenDuvoAgent/profile/payload_root_fixture.h"
#include "qenDuvoAgent/profile/wifi.h"
#include "tests/support/sandbox.h"

namespace profile {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Parms = std::vector<std::pair<std::string, std::string>>;

std::string WiFi(const std::string& uuid, const Parms& parms) { return testing::XMLPayload(kWiFiPayloadType, uuid, parms); }

// The network's name first.
Parms Network(const std::string& ssid, Parms more) {
  // The list is taken by value, so the case table a caller passes from keeps its own entries
  // unchanged.
  more.insert(more.begin(), {"SSID_STR", ssid});
  return more;
}

// What nmcli is given before the properties.
Args AddCommand(const std::string& ssid) {
  // The name is given twice: as con-name, by which the connection is later brought up and deleted,
  // and as the ssid of the network. Properties follow the "--". The interface name is element 5,
  // which InterfaceAndProgramStayWords replaces by index.
  return {"connection", "add", "type", "wifi", "ifname", "wlq0", "con-name", ssid, "ssid", ssid, "--"};
}

// A network of the test's own with the wireless interface "wlq0", and the nmcli stand-in
// first on PATH, recording into a folder of the test's. The whole process moves to the network,
// so the management-server stand-in that records the device events is reachable from it.
class WiFiPayloadTest : public testing::PayloadRootTest {
 protected:
  // The order matters: the new network and its interface must exist before the base SetUp runs,
  // because threads and processes started from there inherit the network of the thread that starts
  // them.
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    // The "no nmcli" case narrows PATH to the system folders, /usr/bin among them, so an nmcli
    // installed there would be found and the case could not fail as expected.
    if (fs::exists("/usr/bin/nmcli")) GTEST_SKIP() << "the host's own nmcli would answer in place of the stand-in";
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    // A new network namespace holds a loopback interface that is down; until it is up, no local
    // address can be reached.
    Run({"ip", "link", "set", "lo", "up"});
    // A bridge needs no radio hardware. Its name is what makes it pass for wireless: renamed to
    // eth7 in FailuresRollTheProfileBack, the same device no longer counts.
    Run({"ip", "link", "add", "wlq0", "type", "bridge"});
    PayloadRootTest::SetUp();
    // A skip or a fatal assertion in the base SetUp returns from that function alone, so it has to
    // be looked for here.
    if (IsSkipped() || HasFatalFailure()) return;
    ::setenv("QEN_NMCLI_DIR", record_.Path().c_str(), 1);
  }
  // Google Test calls this after a skipped or failed SetUp too; unsetting a variable that was
  // never set is no error.
  void TearDown() override {
    ::unsetenv("QEN_NMCLI_DIR");
    PayloadRootTest::TearDown();
  }

  // Every nmcli call so far, each as its arguments; the record starts again.
  std::vector<Args> Calls() {
    // The record is a run of fields, each ended by a NUL: a count, then that many arguments. The
    // fields "3", "connection", "up", "Office" are one call with three arguments.
    std::vector<Args> calls;
    const std::string text = fs::exists(record_ / "calls") ? qentest::ReadFile(record_ / "calls") : "";
    std::vector<std::string> fields;
    // Splitting at the NULs keeps empty arguments, which show as two NULs in a row. The EAP case
    // depends on it, since its last argument is an empty password.
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      fields.push_back(text.substr(start, end - start));
    }
    // The index steps over the count and then over its arguments: with a count of 3 at field 0,
    // the arguments are fields 1 to 3 and the next count is field 4.
    for (size_t i = 0; i < fields.size();) {
      const size_t count = std::stoul(fields[i++]);
      calls.emplace_back(fields.begin() + static_cast<ptrdiff_t>(i), fields.begin() + static_cast<ptrdiff_t>(i + count));
      i += count;
    }
    // Without this, the calls of an install would turn up again in the comparison for the removal.
    // Removing a record that does not exist is no error, so a test may call this when nothing ran.
    fs::remove(record_ / "calls");
    return calls;
  }

  // The status stays in force until it is written again, so each case of the failure table sets
  // its own, 0 included.
  void NMCLIExits(int status) { qentest::WriteFile(record_ / "status", std::to_string(status)); }

  // Built before SetUp runs, which hands its path to the recorder through QEN_NMCLI_DIR.
  qentest::TempDir record_;
  datainterface::testing::PathPrefix path_{QEN_SOURCE_DIR "/tests/standins/nmcli"};
};

// Each row is installed as a profile of one payload and then removed. The lists are compared
// whole, so an extra, missing or reordered property fails the row.
TEST_F(WiFiPayloadTest, ConnectionForEachKindOfNetwork) {
  // Holds all four characters that escapeSpecialCharacters treats. If bash expanded either command
  // substitution, /tmp/qen-ssid would appear, which is checked after the loop.
  const std::string hostile = "a\"b$(touch /tmp/qen-ssid)`touch /tmp/qen-ssid`\\";
  // The switches are read as booleans: "T", "1", "TRUE" and "true" turn one on, while "yes" and
  // "no" do not. WPA without a password adds no security property.
  const struct {
    const char* kind;
    std::string ssid;
    // Keys count by exact spelling. In the "proxy left alone" row, proxyState "3" adds nothing,
    // and ProxyState "2" with ProxyPACURL is not taken from an XML payload.
    Parms parms;
    Args properties;
    // True when a second call, "connection up", must follow the add.
    bool activated;
  } cases[] = {
      {"WPA", "Office", {{"EncryptionType", "WPA"}, {"Password", "k3y"}, {"IsHidden", "T"}, {"MakeActive", "TRUE"}},
       {"wifi.hidden", "yes", "wifi-sec.proto", "rsn", "wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk", "k3y"}, true},
      {"WPA without a key", "Office", {{"EncryptionType", "WPA"}, {"IsHidden", "yes"}}, {}, false},
      {"open", "Guest", {{"EncryptionType", "wpa2"}, {"IsHidden", "1"}, {"MakeActive", "no"}}, {"wifi.hidden", "yes"},
       false},
      {"EAP with an inner method",
       "Corp",
       {{"EncryptionType", "EAP"}, {"EAP", "PEAP"}, {"FactorAuthentication", "2"}, {"SecondPhaseAuth", "MSCHAPV2"},
        {"Identity", "unused"}, {"AnonymousIdentity", "anon"}, {"EnterpriseUsername", "jo"}},
       {"wifi-sec.proto", "rsn", "wifi-sec.key-mgmt", "wpa-eap", "802-1x.eap", "peap", "802-1x.phase2-auth", "mschapv2",
        "802-1x.anonymous-identity", "anon", "802-1x.identity", "jo", "802-1x.password", ""},
       false},
      {"EAP-TLS",
       "Corp",
       {{"EncryptionType", "EAP"}, {"EAP", "TLS"}, {"FactorAuthentication", "1"}, {"SecondPhaseAuth", "pap"},
        {"Identity", "device-7"}, {"EnterpriseUsername", "jo"}, {"EnterprisePassword", "pw"}},
       {"wifi-sec.proto", "rsn", "wifi-sec.key-mgmt", "wpa-eap", "802-1x.eap", "tls", "802-1x.identity", "device-7"},
       false},
      {"no proxy", "Office", {{"proxyState", "0"}, {"FactorAuthentication", "two"}}, {"proxy.method", "none"}, false},
      {"manual proxy",
       "Office",
       {{"proxyState", "1"}, {"ProxyAddress", "proxy.example"}, {"ProxyPort", "3128"}, {"ProxyBypass", "*.local, 10.*"}},
       {"proxy.method", "auto", "proxy.pac-script",
        "js://" + createPACScript("*.local, 10.*", "proxy.example", "3128")},
       false},
      {"proxy auto-config", "Office", {{"proxyState", "2"}, {"proxyPacUrl", "http://wpad/p.pac"}},
       {"proxy.method", "auto", "proxy.pac-url", "http://wpad/p.pac"}, false},
      {"proxy left alone", "Office", {{"proxyState", "3"}, {"ProxyState", "2"}, {"ProxyPACURL", "x"}}, {}, false},
      {"hostile name", hostile, {{"MakeActive", "true"}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string doc = testing::ProfileDoc(WiFi("w1", Network(c.ssid, c.parms)));
    ASSERT_FALSE(Apply(doc)) << EventsText();
    Args expected = AddCommand(c.ssid);
    expected.insert(expected.end(), c.properties.begin(), c.properties.end());
    std::vector<Args> calls = {expected};
    if (c.activated) calls.push_back({"connection", "up", c.ssid});
    // The recorder must see the raw name, even the hostile one: bash has to undo exactly what the
    // escaping added.
    EXPECT_EQ(Calls(), calls);
    // The row keeps the escaped form, ready to go between double quotes in the removal command.
    // For a"b it holds a\"b.
    EXPECT_EQ(PayloadRows().at(0).VarData, escapeSpecialCharacters(c.ssid));

    ASSERT_FALSE(Apply(doc, Action::Remove)) << EventsText();
    // The record was emptied after the install, so the delete must be the one call the removal
    // makes.
    EXPECT_EQ(Calls(), (std::vector<Args>{{"connection", "delete", c.ssid}}));
    EXPECT_TRUE(PayloadRows().empty());
  }
  // Checked after the loop, so it covers both the install and the removal of the hostile name.
  EXPECT_FALSE(fs::exists("/tmp/qen-ssid"));
  EXPECT_EQ(EventsText(), "");
}

// PayloadCertificateUUID picks the client certificate with its key and password,
// CAPayloadCertificateUUID the authority. File names come from CertificateName: "CN=Corp Root CA"
// becomes Corp_Root_CA.crt, and the Pfx bundle "CN=device" gives both device.crt and device.key.
TEST_F(WiFiPayloadTest, CertificatesOfTheSameProfile) {
  const std::string doc = testing::ProfileDoc(
      testing::XMLPayload(kCertificatePayloadType, "c1",
                          {{"CertificateType", "Pfx"}, {"CertificateName", "CN=device"}, {"CertificatePassword", "s3cret"},
                           {"CertificateData", testing::Base64(testing::Bundle("s3cret", false))}}) +
      testing::XMLPayload(kCertificatePayloadType, "c2",
                          {{"CertificateType", "Cert"}, {"CertificateName", "CN=Corp Root CA"},
                           {"CertificateData", testing::Base64(testing::Certificates().caDER)}}) +
      WiFi("w1", Network("Corp", {{"PayloadCertificateUUID", "c1"}, {"CAPayloadCertificateUUID", "c2"}})) +
      WiFi("w2", Network("Lab", {{"PayloadCertificateUUID", "no-such-payload"}})));
  // Has to exist before Apply, or the lines logged during the install would be missed.
  const datainterface::testing::LogCapture log;
  ASSERT_FALSE(Apply(doc)) << EventsText();
  // The password does reach nmcli as 802-1x.private-key-password, so the command that carries it
  // must not be logged as it is.
  EXPECT_EQ(log.Text().find("s3cret"), std::string::npos) << "a password was logged";
  const auto certs = [](std::string_view name) { return errorutil::JoinPath({datainterface::GetDuvoCertsPath(), name}); };
  Args corp = AddCommand("Corp");
  corp.insert(corp.end(), {"802-1x.ca-cert", certs("Corp_Root_CA.crt"), "802-1x.client-cert", certs("device.crt"),
                           "802-1x.private-key", certs("device.key"), "802-1x.private-key-password", "s3cret"});
  // A certificate payload that cannot be read leaves its properties out.
  EXPECT_EQ(Calls(), (std::vector<Args>{corp, AddCommand("Lab")}));
}

// The certificate payload comes along so that there is something to undo when the Wi-Fi payload
// fails.
TEST_F(WiFiPayloadTest, FailuresRollTheProfileBack) {
  const struct {
    const char* situation;
    bool wireless, nmcli;
    int status;
    const char* event;
  } cases[] = {
      {"no wireless interface", false, true, 0, "54 Office: profile: no WiFi interface present on device\n"},
      {"no nmcli", true, false, 0, "54 Office: profile: nmcli not present on device\n"},
      {"nmcli refuses", true, true, 1, "54 Office: bash: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    // Events pile up from case to case; the count taken here lets the comparison below look at
    // this case's events alone.
    const size_t before = Events().size();
    NMCLIExits(c.status);
    if (!c.wireless) Run({"ip", "link", "set", "wlq0", "name", "eth7"});
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    const std::string path = std::getenv("PATH");
    if (!c.nmcli) ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    const std::string doc = testing::ProfileDoc(
        testing::XMLPayload(kCertificatePayloadType, "c1",
                            {{"CertificateType", "Cert"}, {"CertificateName", "CN=a"},
                             {"CertificateData", testing::Base64(testing::Certificates().leafDER)}}) +
        WiFi("w1", Network("Office", {})));
    EXPECT_TRUE(Apply(doc).Text().ends_with("install failed, rolled back the installation"));
    // Interface and PATH are put back before the checks, so the next case starts from the normal
    // setup even if an expectation here fails.
    if (!c.wireless) Run({"ip", "link", "set", "eth7", "name", "wlq0"});
    ::setenv("PATH", path.c_str(), 1);
    const auto events = Events();
    // The whole tail is compared, so a failed install must queue exactly one event.
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<ptrdiff_t>(before), events.end()),
              std::vector<std::string>{c.event});
    EXPECT_TRUE(PayloadRows().empty());
    EXPECT_EQ(Staged(), std::vector<std::string>{});  // the certificate was undone
    EXPECT_FALSE(fs::exists(std::string(testing::kPlace) + "/certs/a.crt"));
    Calls();
  }
}

// The stored name goes into root's script: a row changed by another hand is refused.
TEST_F(WiFiPayloadTest, TamperedConnectionNameNeverReachesTheScript) {
  // The rows are written directly, without an install, because an install would have stored the
  // name escaped. The bare quote in this one would end the quoted word and let the touch run as a
  // command of its own.
  ASSERT_FALSE(Handle(databaseutil::DBTable::Profile)->Insert(databaseutil::ProfileInfo{"p1", "Office", 1, true, "", "u1"}));
  ASSERT_FALSE(Handle(databaseutil::DBTable::ProfilePayload)
                   ->Insert(databaseutil::PayloadInfo{"w1", "p1", std::string(kWiFiPayloadType),
                                                      "x\"; touch /tmp/qen-tampered; \""}));
  // The removal as a whole still succeeds: the refusal is reported as an event and the row is
  // deleted, so a damaged row does not keep the profile on the device.
  EXPECT_FALSE(Apply(testing::ProfileDoc(""), Action::Remove));
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(fs::exists("/tmp/qen-tampered"));
  EXPECT_EQ(EventsText(), "57 Office: wifiHandler.uninstall: stored connection name is not escaped\n\n");
  EXPECT_TRUE(PayloadRows().empty());
}

// Interface names and program paths may hold what the shell would expand.
TEST_F(WiFiPayloadTest, InterfaceAndProgramStayWords) {
  // The name keeps its "wl" start, so it is still taken for wireless. Unescaped, bash would
  // replace $q, try to run x and trip over the quote.
  const std::string odd = "wl$q`x`\"";
  // Nothing renames it back: the next SetUp moves to another network and makes its own wlq0.
  Run({"ip", "link", "set", "wlq0", "name", odd});
  const qentest::TempDir programs;
  // The blank would split an unquoted path, and the rest would be expanded or end the quotes.
  // There is no colon, since that would split the PATH entry itself.
  const std::string folder = programs / "odd $PATH `x` \"";
  fs::create_directories(folder);
  fs::copy_file(QEN_SOURCE_DIR "/tests/standins/nmcli/nmcli", folder + "/nmcli");
  // Goes in front of the fixture's own entry, so the copy in the odd folder is the one found.
  const datainterface::testing::PathPrefix path(folder);
  ASSERT_FALSE(Apply(testing::ProfileDoc(WiFi("w1", Network("Office", {{"MakeActive", "true"}}))))) << EventsText();
  Args add = AddCommand("Office");
  add[5] = odd;
  EXPECT_EQ(Calls(), (std::vector<Args>{add, {"connection", "up", "Office"}}));
}

// A JSON payload names the proxy fields by other keys than an XML one.
TEST_F(WiFiPayloadTest, JSONFieldsFillTheHandler) {
  // The handler is driven without a profile: the fields are loaded, setupHandler gives the payload
  // uuid, then install builds and runs the commands.
  wifiHandler handler;
  handler.loadFields(
      {{"SSID_STR", "Office"}, {"ProxyState", "2"}, {"ProxyPACURL", "http://wpad/p.pac"}, {"MakeActive", "True"}});
  handler.setupHandler("j1");
  core::NativeConfigTool tool;
  EXPECT_FALSE(handler.install(*Handle(databaseutil::DBTable::ProfilePayload), tool)) << tool.EventMsg();
  Args expected = AddCommand("Office");
  expected.insert(expected.end(), {"proxy.method", "auto", "proxy.pac-url", "http://wpad/p.pac"});
  EXPECT_EQ(Calls(), (std::vector<Args>{expected, {"connection", "up", "Office"}}));
}

// A JSON profile names its certificates by the server's ids; its payloads are stored under
// fresh uuids, and the Wi-Fi payload still finds the certificates stored with it. A key that
// names no field of the handler, such as a command, is never read.
TEST_F(WiFiPayloadTest, AJSONProfileRefersToItsCertificatesByTheServersIds) {
  const std::string cert(kCertificatePayloadType);
  Profile profile;
  // The Wi-Fi payload stands before the certificates it refers to, so the test also demands that
  // the listing order does not matter. The ids match through CertificateUUID: "srv-device" is the
  // client certificate, "srv-ca" the authority.
  profile.ProfileJSON = databaseutil::ProfileInfo{
      "p1", "Office", 1, false, "", "u1",
      {{{"PayloadType", std::string(kWiFiPayloadType)},
        {"SSID_STR", "Corp"},
        {"PayloadCertificateUUID", "srv-device"},
        {"CAPayloadCertificateUUID", "srv-ca"},
        {"Command", "touch /tmp/qen-owned"}},
       {{"PayloadType", cert},
        {"CertificateType", "Pfx"},
        {"CertificateName", "CN=device"},
        {"CertificatePassword", "s3cret"},
        {"CertificateData", testing::Base64(testing::Bundle("s3cret", false))},
        {"CertificateUUID", "srv-device"}},
       {{"PayloadType", cert},
        {"CertificateType", "Cert"},
        {"CertificateName", "CN=Corp Root CA"},
        {"CertificateData", testing::Base64(testing::Certificates().caDER)},
        {"CertificateUUID", "srv-ca"}}},
      0};
  ASSERT_FALSE(profile.ProcessJSON()) << EventsText();

  const auto certs = [](std::string_view name) { return errorutil::JoinPath({datainterface::GetDuvoCertsPath(), name}); };
  Args corp = AddCommand("Corp");
  corp.insert(corp.end(), {"802-1x.ca-cert", certs("Corp_Root_CA.crt"), "802-1x.client-cert", certs("device.crt"),
                           "802-1x.private-key", certs("device.key"), "802-1x.private-key-password", "s3cret"});
  EXPECT_EQ(Calls(), std::vector<Args>{corp});
  EXPECT_FALSE(fs::exists("/tmp/qen-owned"));
  const auto rows = PayloadRows();
  // Stops the test on a wrong count; with no rows, the loop below would pass without checking
  // anything.
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    // A uuid written with hyphens has 36 characters, "srv-device" has 10, so a row stored under
    // the server's id would fail here.
    EXPECT_EQ(row.UDID.size(), 36u);
    EXPECT_EQ(row.VarData.find("s3cret"), std::string::npos) << "the password outlived the install";
  }
}

}  // namespace
}  // namespace profile
