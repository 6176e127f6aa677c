/*
 * Runs whole documents through Profile against the real tables and checks what was run, stored,
 * published and logged. The test payload kinds write each install and uninstall to a journal, so a
 * test can compare the exact order of steps. Most tests apply a first document, clear the journal
 * and apply a second one under the same profile ID, which makes the second an upgrade or a
 * removal. Apply makes a new Profile each time, so only the tables carry state from one call to
 * the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/profile/events_test_util.h"
#include "qenDuvoAgent/profile/profile.h"
#include "qenDuvoAgent/profile/test_payload.h"

namespace profile {
namespace {

using databaseutil::DBTable;
using databaseutil::PayloadInfo;
using databaseutil::ProfileInfo;
using Journal = std::vector<std::string>;

// JSON escaped for an XML attribute: the parser turns each &quot; back into a quote before the
// handler sees it. The filled password lets tests see that it is blanked after the install.
constexpr char kCertData[] = R"({&quot;CertName&quot;:&quot;a.crt&quot;,&quot;Password&quot;:&quot;{AES-CBC}00&quot;,&quot;IsCA&quot;:false})";

// A payload element: type, uuid and optional parameters.
std::string Payload(const std::string& type, const std::string& uuid, const std::string& parms = "") {
  // The uuid becomes the key of the payload's row and the name shown in the journal.
  return "<characteristic type=\"" + type + "\" uuid=\"" + uuid + "\">" + parms + "</characteristic>";
}
std::string Item(const std::string& uuid, const std::string& parms = "") {
  return Payload(testing::kTestPayloadType, uuid, parms);
}
std::string Cert(const std::string& uuid) {
  // Uses the real certificate type string, since sorting, upgrades and the password clean-up treat
  // that type specially.
  return Payload(std::string(kCertificatePayloadType), uuid, std::string("<parm name=\"data\" value=\"") + kCertData + "\"/>");
}
// The ID is always "p1", so applying a second document in one test meets the stored profile.
std::string Doc(const std::string& payloads, const std::string& name = "Office", const std::string& version = "3",
                const std::string& allowRemoval = "true") {
  return "<wap-provisioningdoc id=\"p1\" name=\"" + name + "\" version=\"" + version + "\" allowRemoval=\"" +
         allowRemoval + "\" profile-uuid=\"u-1\">" + payloads + "</wap-provisioningdoc>";
}

class ProfileTest : public testing::DeviceEvents {
 protected:
  void SetUp() override {
    DeviceEvents::SetUp();
    // A skip in the base SetUp does not stop this function, so it has to return before touching
    // the tables.
    if (IsSkipped()) return;
    ASSERT_FALSE(Handle(DBTable::Profile)->Remove());
    ASSERT_FALSE(Handle(DBTable::ProfilePayload)->Remove());
  }

  // Applies the document with the test payload kinds; the journal holds the scripts run.
  errorutil::Error Apply(const std::string& document, Action action = Action::Install) {
    Profile profile;
    profile.Kinds = &kinds_;
    auto [restart, err] = profile.Process(document, action);
    // Profile documents never ask for a restart; only the settings document can, so it must not go
    // through here.
    EXPECT_FALSE(restart);
    isCertPayload_ = profile.IsCertPayload;
    return err;
  }

  std::vector<std::string> PayloadRows() {
    std::vector<std::string> rows;
    // A row reads as profile and payload, such as "p1/c1", in the order the table returns it.
    for (const auto& row : databaseutil::ReadAllAs<PayloadInfo>(*Handle(DBTable::ProfilePayload)).value) {
      rows.push_back(row.ProfileID + "/" + row.UDID);
    }
    return rows;
  }
  // Tests check the error of this result to see that no profile row is left.
  errorutil::Result<ProfileInfo> ProfileRow() {
    return databaseutil::ReadAs<ProfileInfo>(*Handle(DBTable::Profile), "p1");
  }

  // Must stay above kinds_: members are built in order of declaration, and TestKinds takes the
  // journal.
  Journal journal_;
  PayloadKinds kinds_ = testing::TestKinds(journal_);
  bool isCertPayload_ = false;
};

// c1 stands between t1 and t2 in the document but is installed first, while t1 and t2 keep their
// order.
TEST_F(ProfileTest, InstallAppliesPayloadsByTypeAndStoresRows) {
  ASSERT_FALSE(Apply(Doc(Item("t1") + Cert("c1") + Item("t2"))));

  EXPECT_EQ(journal_, (Journal{"install c1", "install t1", "install t2"}));
  EXPECT_TRUE(isCertPayload_);
  EXPECT_EQ(PayloadRows(), (std::vector<std::string>{"p1/c1", "p1/t1", "p1/t2"}));
  const auto cert = databaseutil::ReadAs<PayloadInfo>(*Handle(DBTable::ProfilePayload), "c1").value;
  // Just the password is emptied; the other keys keep their values and their order.
  EXPECT_EQ(cert.VarData, R"({"CertName":"a.crt","Password":"","IsCA":false})");
  EXPECT_EQ(ProfileRow().value, (ProfileInfo{"p1", "Office", 3, true, "", "u-1", {}, 0}));
  EXPECT_TRUE(Events().empty());
}

TEST_F(ProfileTest, ProfileRowFieldsParseStrictly) {
  // Unreadable values do not fail the install. "2.0" is no integer and gives 0, "yes" is no
  // boolean and gives false, and 99999999999 is held at INT32_MAX.
  const struct {
    const char* version;
    const char* allowRemoval;
    int32_t storedVersion;
    bool storedAllowRemoval;
  } cases[] = {
      {"2.0", "yes", 0, false},
      {"-7", "True", -7, true},
      {"99999999999", "F", INT32_MAX, false},
      {"", "", 0, false},
  };
  for (const auto& c : cases) {
    // Without the clean tables the second case would be an upgrade instead of an install.
    ASSERT_FALSE(Handle(DBTable::Profile)->Remove());
    ASSERT_FALSE(Handle(DBTable::ProfilePayload)->Remove());
    ASSERT_FALSE(Apply(Doc(Item("t1"), "N", c.version, c.allowRemoval)));
    const auto row = ProfileRow().value;
    EXPECT_EQ(row.Version, c.storedVersion) << c.version;
    EXPECT_EQ(row.AllowRemoval, c.storedAllowRemoval) << c.allowRemoval;
  }
}

// The rollback follows the order of installation, c1 before t1, and leaves out t2, which never got
// in. IsCertPayload stays set although the certificate is gone again, because the call did touch
// one.
TEST_F(ProfileTest, FailedPayloadRollsBackTheInstall) {
  const auto err = Apply(Doc(Cert("c1") + Item("t1") + Item("t2", R"(<parm name="fail" value="install"/>)")));

  EXPECT_EQ(err.Text(), "profile.Process: profile.process: profile.install: install failed, rolled back the installation");
  EXPECT_EQ(journal_, (Journal{"install c1", "install t1", "fail install t2", "uninstall c1", "uninstall t1"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"54 Office: test: fail install t2\n"}));
  EXPECT_TRUE(isCertPayload_);
  EXPECT_TRUE(PayloadRows().empty());
  EXPECT_TRUE(ProfileRow().err);
}

// The test kinds have no Wi-Fi handler. The Wi-Fi payload is sorted after the certificate and
// before t1, so t1 is never tried and only c1 has to be undone.
TEST_F(ProfileTest, UnsupportedPayloadTypeFailsTheProfile) {
  const auto err = Apply(Doc(Item("t1") + Payload(std::string(kWiFiPayloadType), "w1") + Cert("c1")));

  EXPECT_EQ(err.Text(), "profile.Process: profile.process: profile.install: install failed, rolled back the installation");
  EXPECT_EQ(journal_, (Journal{"install c1", "uninstall c1"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"54 Office: unsupported payload type: com.skelmar.linux.wifi\n"}));
  EXPECT_TRUE(PayloadRows().empty());
  EXPECT_TRUE(ProfileRow().err);
}

// Removals come before installs, and the unchanged payload A runs no script at all. The profile
// row takes the new name, version and removal flag.
TEST_F(ProfileTest, UpgradeAppliesOnlyTheDelta) {
  ASSERT_FALSE(Apply(Doc(Item("A") + Cert("B") + Item("C"))));
  journal_.clear();

  ASSERT_FALSE(Apply(Doc(Item("A") + Cert("B") + Item("D"), "Office 2", "4", "false")));

  // Stored order is B, A, C: A stays, B (a certificate) is put in again, C goes, D is new.
  EXPECT_EQ(journal_, (Journal{"uninstall B", "uninstall C", "install B", "install D"}));
  auto rows = PayloadRows();
  // Only the set of rows matters here, not the order left by putting B in again.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"p1/A", "p1/B", "p1/D"}));
  EXPECT_EQ(ProfileRow().value, (ProfileInfo{"p1", "Office 2", 4, false, "", "u-1", {}, 0}));
}

// The empty payload list is refused before any payload is touched. Since A is still stored, the
// failed upgrade keeps the profile row too.
TEST_F(ProfileTest, UpgradeThatChangesNothingKeepsTheProfile) {
  ASSERT_FALSE(Apply(Doc(Item("A"))));
  journal_.clear();

  EXPECT_EQ(Apply(Doc("")).Text(),
            "profile.Process: profile.process: profile.upgrade: getDeltaLists: empty new payload list");
  EXPECT_TRUE(Events().empty());  // no payload left a line
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(PayloadRows(), (std::vector<std::string>{"p1/A"}));
  EXPECT_FALSE(ProfileRow().err);
}

// The empty profile installs and leaves a row with no payloads. The next document therefore counts
// as an upgrade, fails for lack of stored payloads and takes the row away, so the third attempt is
// a plain install.
TEST_F(ProfileTest, ProfileWithoutStoredPayloadsIsInstalledAfreshNextTime) {
  ASSERT_FALSE(Apply(Doc("")));  // a profile without payloads

  EXPECT_TRUE(Apply(Doc(Item("A"))).Text().starts_with("profile.Process: profile.process: profile.upgrade: "));
  EXPECT_TRUE(ProfileRow().err);
  EXPECT_TRUE(journal_.empty());

  ASSERT_FALSE(Apply(Doc(Item("A"))));
  EXPECT_EQ(journal_, (Journal{"install A"}));
  EXPECT_FALSE(ProfileRow().err);
}

// B is removed as part of the delta before E fails. The rollback then undoes A as well, although
// this upgrade had not changed it, and with no payload left the profile row goes.
TEST_F(ProfileTest, FailedUpgradeRollsBackEveryPayload) {
  ASSERT_FALSE(Apply(Doc(Item("A") + Item("B"))));
  journal_.clear();

  const auto err = Apply(Doc(Item("A") + Item("E", R"(<parm name="fail" value="install"/>)")));

  EXPECT_EQ(err.Text(), "profile.Process: profile.process: profile.upgrade: install failed, rolled back the installation");
  EXPECT_EQ(journal_, (Journal{"uninstall B", "fail install E", "uninstall A"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"54 Office: test: fail install E\n"}));
  EXPECT_TRUE(PayloadRows().empty());
  EXPECT_TRUE(ProfileRow().err);
}

// The removal document lists no payloads, which shows that the stored rows decide what is undone.
// B's failure does not stop C and appears only as event 57, not as an error.
TEST_F(ProfileTest, RemoveUndoesEveryPayloadEvenAfterAFailure) {
  ASSERT_FALSE(Apply(Doc(Item("A") + Item("B", R"(<parm name="data" value="fail-uninstall"/>)") + Item("C"))));
  journal_.clear();

  EXPECT_FALSE(Apply(Doc(""), Action::Remove));

  EXPECT_EQ(journal_, (Journal{"uninstall A", "fail uninstall B", "uninstall C"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"57 Office: test: fail uninstall B\n"}));
  EXPECT_TRUE(PayloadRows().empty());
  EXPECT_TRUE(ProfileRow().err);
}

// The handler leaves A's row in place, and removing the profile must still clear it.
TEST_F(ProfileTest, RemoveTakesRowsTheirHandlerKept) {
  ASSERT_FALSE(Apply(Doc(Item("A", R"(<parm name="data" value="keep-row"/>)") + Item("B"))));

  EXPECT_FALSE(Apply(Doc(""), Action::Remove));

  EXPECT_TRUE(PayloadRows().empty());
  EXPECT_TRUE(ProfileRow().err);
}

// With nothing stored there is nothing to undo, and no event is published.
TEST_F(ProfileTest, RemoveOfAnUnknownProfileSucceeds) {
  EXPECT_FALSE(Apply(Doc(Item("A")), Action::Remove));
  EXPECT_TRUE(journal_.empty());
  EXPECT_TRUE(Events().empty());
}

// Covers an action meant for JSON profiles only, a value outside the enum, a document without an
// ID and one that breaks off inside its first tag.
TEST_F(ProfileTest, RefusedDocumentsChangeNothing) {
  const struct {
    std::string document;
    Action action;
    std::string error;
  } cases[] = {
      {Doc(Item("A")), Action::Upgrade, "profile.Process: profile.process: invalid action type"},
      {Doc(Item("A")), static_cast<Action>(3), "profile.Process: profile.process: invalid action type"},
      {"<profile name=\"x\">" + Item("A") + "</profile>", Action::Install,
       "profile.Process: process: profile.load: not a profile xml"},
      {"<profile id=\"p1\"", Action::Install, "profile.Process: process: profile.load: xmlutil.LoadXMLBuffer: decoding XML: "},
  };
  for (const auto& c : cases) {
    // Compares only the start, because the XML parser's own message follows in the last case.
    EXPECT_TRUE(Apply(c.document, c.action).Text().starts_with(c.error)) << c.error;
  }
  EXPECT_TRUE(journal_.empty());
  EXPECT_TRUE(PayloadRows().empty());
  EXPECT_TRUE(ProfileRow().err);
}

// Profiles carry Wi-Fi keys and certificate passwords.
TEST_F(ProfileTest, DocumentsNeverReachTheLog) {
  // The same secret goes through a good install, a document that breaks off, one without an ID and
  // the settings document, as each path logs different things.
  datainterface::testing::LogCapture log;
  const std::string secret = R"(<parm name="data" value="wifi-key-4711"/>)";
  EXPECT_FALSE(Apply(Doc(Item("A", secret))));
  EXPECT_TRUE(Apply("<x id=\"p2\"><characteristic type=\"test.payload\" value=\"wifi-key-4711\">").Text().starts_with(
      "profile.Process: process: profile.load: "));
  EXPECT_TRUE(Apply("<x name=\"wifi-key-4711\"/>").Text().ends_with("not a profile xml"));
  // Process is called directly because Apply expects that no restart is asked for.
  Profile settings;
  EXPECT_FALSE(settings.Process(R"(<SKSettings><key name="AuthenticationToken" value="wifi-key-4711"/></SKSettings>)",
                                Action::Install).err);
  // An empty capture would make the next check pass without proving anything.
  EXPECT_NE(log.Text(), "");
  EXPECT_EQ(log.Text().find("wifi-key-4711"), std::string::npos) << log.Text();
}

// A password left in a certificate row is worth an administrator's attention.
TEST_F(ProfileTest, AFailedPasswordCleanUpIsAnErrorLineAndTheInstallStands) {
  datainterface::testing::LogCapture log;
  // The certificate handler of the test accepts this data, so the failure comes only from the
  // clean-up after the install.
  EXPECT_FALSE(Apply(Doc(Payload(std::string(kCertificatePayloadType), "B", R"(<parm name="data" value="not json"/>)"))));
  EXPECT_TRUE(log.Has("E profile.process: removeCertPassword: decoding JSON: not a certificate record")) << log.Text();
  EXPECT_FALSE(ProfileRow().err);
}

// The command-line tool's clean-up calls these on a fresh Profile, without Process.
TEST_F(ProfileTest, UninstallAndRemoveWorkWithoutProcess) {
  ASSERT_FALSE(Apply(Doc(Item("A") + Cert("B"))));
  journal_.clear();

  // This Profile has no open tables yet; uninstall and remove have to open them on their own.
  Profile profile;
  profile.Kinds = &kinds_;
  EXPECT_FALSE(profile.uninstall("p1", true));
  EXPECT_FALSE(profile.remove("p1"));
  EXPECT_TRUE(profile.IsCertPayload);
  // B comes first because the certificate was installed, and so stored, before A.
  EXPECT_EQ(journal_, (Journal{"uninstall B", "uninstall A"}));
  EXPECT_TRUE(PayloadRows().empty());
  EXPECT_TRUE(ProfileRow().err);
}

}  // namespace
}  // namespace profile
