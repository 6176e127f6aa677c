/*
 * Runs JSON profiles through Profile::ProcessJSON and checks what was applied, stored and
 * reported. The fixture's Apply builds a profile record and processes it with payload kinds whose
 * handlers only record, so each test can compare the journal of installs and uninstalls, the
 * fields handed over, the rows left in the tables, the events posted and the error text. State
 * passes from one Apply to the next through the tables, the journal and the seen fields, which is
 * why tests clear the journal between steps. The last test leaves the recording kinds out and uses
 * the built-in handlers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "datainterface/agentsettings.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/profile/events_test_util.h"
#include "qenDuvoAgent/profile/profile.h"
#include "qenDuvoAgent/profile/test_payload.h"

namespace profile {
namespace {

namespace fs = std::filesystem;
using databaseutil::DBTable;
using databaseutil::PayloadInfo;
using databaseutil::ProfileInfo;
using Journal = std::vector<std::string>;
using nlohmann::json;

// Sorts after the three built-in type strings, which begin with "com.", and before "zz.unknown";
// the order of installs in the tests follows from that.
constexpr char kTestType[] = "test.payload";

// Records what it is given: the fields of each JSON payload, and "install <data>" or
// "uninstall <data>" in the journal. "fail": "install" fails the install; a stored data that
// begins with "fail-uninstall" fails the uninstall.
class RecordingPayload final : public profilePayload {
 public:
  RecordingPayload(Journal& journal, std::vector<PayloadFields>& seen, std::span<const std::string_view> keys)
      : journal_(journal), seen_(seen), keys_(keys) {}

  // The journal entry is written before the failure is decided, so a failing install shows up
  // there too. The message goes to the tool because installJSON reports the tool's event message,
  // not the returned error, to the server.
  errorutil::Error install(databaseutil::IDBHandleFactory&, configurationTool& tool) override {
    journal_.push_back("install " + data_);
    if (fail_ != "install") return {};
    tool.AddEventMsg("install failed: " + data_);
    return errorutil::Error("recording: failed");
  }
  // Leaves data_ empty, as a stored row brings only uuid and type; uninstall() reads the data back
  // itself.
  void load(const Characteristic& payload) override {
    uuid_ = payload.UUID;
    type_ = payload.Type;
  }
  std::span<const std::string_view> fieldKeys() const override { return keys_; }
  void loadFields(const PayloadFields& fields) override {
    seen_.push_back(fields);
    // A key that was not handed over reads as "", so a payload without "fail" installs normally.
    const auto value = [&fields](const char* key) {
      const auto it = fields.find(key);
      return it == fields.end() ? std::string() : it->second;
    };
    type_ = value("PayloadType");
    data_ = value("data");
    fail_ = value("fail");
  }
  errorutil::Error remove(databaseutil::IDBHandleFactory& store) override { return store.Delete(uuid_); }
  errorutil::Error save(std::string_view profileID, databaseutil::IDBHandleFactory& store) override {
    // The type is stored with the row because a later uninstall picks its handler by it.
    return store.Insert(PayloadInfo{uuid_, std::string(profileID), type_, data_});
  }
  void setupHandler(std::string_view uuid) override { uuid_ = uuid; }
  // Works only while the row exists, so this handler also checks that the engine deletes a row
  // after the uninstall and not before.
  errorutil::Error uninstall(bool, databaseutil::IDBHandleFactory& store, configurationTool&) override {
    auto [row, err] = databaseutil::ReadAs<PayloadInfo>(store, uuid_);
    if (err) return err;
    journal_.push_back("uninstall " + row.VarData);
    if (row.VarData.starts_with("fail-uninstall")) return errorutil::Error("recording: uninstall failed");
    return {};
  }

 private:
  // References into the fixture, since the engine makes a new handler for each operation and the
  // records have to outlive it.
  Journal& journal_;
  std::vector<PayloadFields>& seen_;
  std::span<const std::string_view> keys_;
  std::string uuid_, type_, data_, fail_;
};

// The handlers hold spans over these arrays, which stay valid because the arrays have static
// storage.
constexpr std::string_view kTestKeys[] = {"PayloadType", "data", "fail"};
constexpr std::string_view kCertificateKeys[] = {"PayloadType", "data", "CertificateUUID"};
constexpr std::string_view kWiFiKeys[] = {"PayloadType", "data", "PayloadCertificateUUID", "CAPayloadCertificateUUID"};

json Item(const std::string& data, const std::string& type = kTestType) { return {{"PayloadType", type}, {"data", data}}; }

class JSONProfile : public testing::ProfileStore {
 protected:
  // Uses a new Profile each time, so a second call learns of the first only through the tables. An
  // Install of a stored profile is turned into an upgrade by processJSON.
  errorutil::Error Apply(std::vector<json> payloads, Action action = Action::Install, const std::string& id = "p1") {
    Profile profile;
    profile.Kinds = &kinds_;
    profile.ProfileJSON = ProfileInfo{id, "Office", 3, true, "unlock-4711", "u-1", std::move(payloads),
                                      static_cast<int32_t>(action)};
    return profile.ProcessJSON();
  }

  std::vector<PayloadInfo> Rows() { return databaseutil::ReadAllAs<PayloadInfo>(*Handle(DBTable::ProfilePayload)).value; }
  // The payload uuid that the row holding `data` is stored under.
  std::string StoredUUID(const std::string& data) {
    for (const auto& row : Rows()) {
      if (row.VarData == data) return row.UDID;
    }
    // No uuid looks like this, so a comparison against a missing row fails with a readable value.
    return "(none)";
  }
  errorutil::Result<ProfileInfo> ProfileRow(const std::string& id = "p1") {
    return databaseutil::ReadAs<ProfileInfo>(*Handle(DBTable::Profile), id);
  }

  Journal journal_;
  std::vector<PayloadFields> seen_;
  PayloadKinds kinds_ = {
      {kTestType, Kind(kTestKeys)},
      {std::string(kCertificatePayloadType), Kind(kCertificateKeys)},
      {std::string(kWiFiPayloadType), Kind(kWiFiKeys)},
      {std::string(kCustomConfigPayloadType), Kind(kTestKeys)},
  };

 private:
  // The factories run later, once per dispatched payload; they capture the fixture by pointer and
  // the key span by value.
  PayloadKind Kind(std::span<const std::string_view> keys) {
    return {[this, keys] { return std::make_unique<RecordingPayload>(journal_, seen_, keys); },
            [this] { return std::make_unique<testing::JournalTool>(journal_); }};
  }
};

TEST_F(JSONProfile, InstallGivesEveryPayloadAFreshUuidInTypeOrder) {
  const std::vector<json> payloads = {Item("W", std::string(kWiFiPayloadType)),
                                      Item("T", std::string(kCustomConfigPayloadType)),
                                      Item(R"({"Password":"pw"})", std::string(kCertificatePayloadType))};
  ASSERT_FALSE(Apply(payloads));
  // Given as Wi-Fi, configuration, certificate, but sorted by type string: "certificate" before
  // "configuration" before "wifi".
  EXPECT_EQ(journal_, (Journal{R"(install {"Password":"pw"})", "install T", "install W"}));
  // The stored row keeps neither the payload list nor the action, and its removal password is
  // blank.
  EXPECT_EQ(ProfileRow().value, (ProfileInfo{"p1", "Office", 3, true, "", "u-1", {}, 0}));
  std::set<std::string> first;
  for (const auto& row : Rows()) {
    // A uuid in text form has 32 hex digits and 4 hyphens.
    EXPECT_EQ(row.UDID.size(), 36u);
    EXPECT_EQ(row.VarData.find("pw"), std::string::npos) << "the certificate password is blanked";
    first.insert(row.UDID);
  }
  EXPECT_EQ(first.size(), 3u);
  EXPECT_TRUE(Events().empty());

  // Installing it again is an upgrade that replaces every payload.
  journal_.clear();
  ASSERT_FALSE(Apply(payloads));
  // Three uninstalls followed by three installs, as upgradeJSON clears the old payloads before
  // installing.
  EXPECT_EQ(journal_.size(), 6u);
  EXPECT_TRUE(journal_[0].starts_with("uninstall ")) << journal_[0];
  ASSERT_EQ(Rows().size(), 3u);
  for (const auto& row : Rows()) EXPECT_FALSE(first.contains(row.UDID));
}

// The record's unlock password is stored nowhere.
TEST_F(JSONProfile, TheUnlockPasswordIsNeverStored) {
  ASSERT_FALSE(Apply({Item("T")}));
  for (const auto& row : Rows()) EXPECT_EQ(row.VarData.find("unlock-4711"), std::string::npos);
  EXPECT_EQ(ProfileRow().value.RemovalPassword, "");
}

TEST_F(JSONProfile, AnUpgradeOfAnUnstoredProfileStoresIt) {
  datainterface::testing::LogCapture log;
  // The uninstall step finds no profile row, warns and returns success; after the install
  // processJSON sees there is still no row and saves instead of updating.
  ASSERT_FALSE(Apply({Item("T")}, Action::Upgrade));
  EXPECT_TRUE(log.Has("W profile.uninstall: failed to find the profile id p1, skip uninstall"));
  EXPECT_EQ(journal_, Journal{"install T"});
  EXPECT_EQ(ProfileRow().value.Name, "Office");
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(JSONProfile, RemovalUndoesEveryPayloadAndNeverFails) {
  // All three share one type, and the sort is stable, so they keep this order.
  ASSERT_FALSE(Apply({Item("A"), Item("fail-uninstall B"), Item("C")}));
  journal_.clear();

  // The payload list can be empty because removal works from the stored rows.
  EXPECT_FALSE(Apply({}, Action::Remove));
  EXPECT_EQ(journal_, (Journal{"uninstall A", "uninstall fail-uninstall B", "uninstall C"}));
  // The failing uninstall leaves no event message on the tool, so processJSON falls back on the
  // error's text.
  EXPECT_EQ(Events(), std::vector<std::string>{"57 Office: recording: uninstall failed\n"});
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(ProfileRow().err);
}

TEST_F(JSONProfile, TheSettingsProfileIsNeverRemovedAndOtherActionsAreRefused) {
  const std::string settings = datainterface::GetAgentSettingsID();
  ASSERT_FALSE(Apply({Item("S")}, Action::Install, settings));
  journal_.clear();

  // Returns success before anything is uninstalled, so the row of S stays.
  EXPECT_FALSE(Apply({}, Action::Remove, settings));
  // An unknown action returns before the event is published, hence no events below.
  EXPECT_EQ(Apply({Item("T")}, static_cast<Action>(3)).Text(), "profile.process: invalid action type");
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_FALSE(ProfileRow(settings).err);
  EXPECT_TRUE(ProfileRow().err);
  EXPECT_TRUE(Events().empty());
}

TEST_F(JSONProfile, AFailedPayloadRollsBackThoseBeforeIt) {
  json failing = Item("B");
  failing["fail"] = "install";
  const auto err = Apply({Item("A"), failing, Item("C")});
  EXPECT_EQ(err.Text(),
            "profile.process: profile.install: install failed [profile.installJSON: recording: failed], rolled back "
            "the installation");
  // B fails before its row is saved, so the rollback finds only A, and C is never reached.
  EXPECT_EQ(journal_, (Journal{"install A", "install B", "uninstall A"}));
  EXPECT_EQ(Events(), std::vector<std::string>{"54 Office: profile: install failed: B\n"});
  EXPECT_TRUE(Rows().empty());
  // The profile row is written only after all payloads installed.
  EXPECT_TRUE(ProfileRow().err);
}

// A payload that cannot be dispatched fails the profile as a whole; nothing stays stored.
TEST_F(JSONProfile, APayloadWithoutADispatchableTypeFailsTheProfile) {
  const struct {
    json payload;
    const char* why;
  } cases[] = {
      {"a text", "setupPayloadHandler: payload is not a JSON object"},
      {json::array({1}), "setupPayloadHandler: payload is not a JSON object"},
      {{{"data", "x"}}, "setupPayloadHandler: payload without a PayloadType text"},
      {{{"PayloadType", 2}}, "setupPayloadHandler: payload without a PayloadType text"},
      {{{"PayloadType", "zz.unknown"}}, "unsupported payload type: zz.unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Cleared for each case, so the check after the loop sees the last one alone. In the other
    // four the type reads as "", which sorts ahead of A, and the profile fails before A is
    // installed.
    journal_.clear();
    const auto err = Apply({Item("A"), c.payload});
    EXPECT_EQ(err.Text(), std::string("profile.process: profile.install: install failed [profile.installJSON: ") +
                              c.why + "], rolled back the installation");
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(ProfileRow().err);
  }
  EXPECT_EQ(journal_, (Journal{"install A", "uninstall A"}));  // the unknown type sorts after A
  // Events pile up over the cases; the last one carries the dispatch error without the prefixes
  // added to the returned error.
  EXPECT_EQ(Events().back(), "54 Office: unsupported payload type: zz.unknown\n");
}

// Only the keys a handler lists fill it, as JSON text; the exact name wins over another case.
TEST_F(JSONProfile, FieldsComeOnlyFromTheListedKeysAsText) {
  ASSERT_FALSE(Apply({
      {{"PayloadType", kTestType}, {"DATA", "any case"}, {"fail", 7}, {"Command", "rm -rf /"}, {"uuid", "../x"}},
      {{"PayloadType", kTestType}, {"Data", "other case"}, {"data", "exact"}},
  }));
  ASSERT_EQ(seen_.size(), 2u);
  // "DATA" is delivered under the listed name "data"; "fail" is dropped because 7 is not text, and
  // the remaining members are not listed.
  EXPECT_EQ(seen_[0], (PayloadFields{{"PayloadType", kTestType}, {"data", "any case"}}));
  EXPECT_EQ(seen_[1], (PayloadFields{{"PayloadType", kTestType}, {"data", "exact"}}));
}

// Wi-Fi payloads name their certificates by the server's id; the certificates are stored
// under the uuids given at install.
TEST_F(JSONProfile, CertificateReferencesPointAtTheStoredCertificates) {
  const std::string cert(kCertificatePayloadType);
  // The Wi-Fi payload is given first but sorted after the certificate, so the certificate's new
  // uuid is already known when the reference is rewritten. That also makes seen_[1] the Wi-Fi
  // payload.
  ASSERT_FALSE(Apply({
      {{"PayloadType", std::string(kWiFiPayloadType)},
       {"data", "W"},
       {"PayloadCertificateUUID", "srv-client"},
       {"CAPayloadCertificateUUID", "srv-other"}},
      {{"PayloadType", cert}, {"data", R"({"Client":1})"}, {"CertificateUUID", "srv-client"}},
  }));
  ASSERT_EQ(seen_.size(), 2u);
  // The certificate's data is looked up with the blank "Password" member, the form it has once the
  // install has cleared passwords.
  EXPECT_EQ(seen_[1].at("PayloadCertificateUUID"), StoredUUID(R"({"Client":1,"Password":""})"));
  EXPECT_EQ(seen_[1].at("CAPayloadCertificateUUID"), "srv-other");  // not a payload of this profile
}

// With the built-in handlers: a custom configuration from JSON keeps its manifest under the
// payload's fresh uuid, whatever the object says about uuids or commands.
TEST_F(JSONProfile, ACustomConfigurationTakesNoWorkingFieldFromTheServer) {
  datainterface::testing::StandIn puppet("puppet", "QEN_PUPPET_DIR");
  Set(DBTable::FeatureFlag, "CustomConfigEnhancement", int64_t{0});  // a JSON payload is kept all the same
  const std::string kept = "/opt/obrinth/qen-duvo/data/Puppet/persist";
  // Clears manifests left by earlier runs.
  fs::remove_all(kept);
  Profile profile;
  // "installmanifest" is written in lower case on purpose of the lookup, which accepts any letter
  // case; "payloadUUID" and "Command" must have no effect.
  profile.ProfileJSON = ProfileInfo{"p1", "Office", 1, false, "", "u-1",
                                    {{{"PayloadType", std::string(kCustomConfigPayloadType)},
                                      {"installmanifest", "exit 2"},
                                      {"EnforceManifest", "true"},
                                      {"payloadUUID", "../../../etc/cron.d/x"},
                                      {"Command", "touch /etc/owned"}}},
                                    0};
  ASSERT_FALSE(profile.ProcessJSON());
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The file name comes from the uuid the row is stored under, not from the object's
  // "payloadUUID".
  EXPECT_EQ(qentest::ReadFile(kept + "/" + rows[0].UDID + ".pp"), "exit 2");
  EXPECT_FALSE(fs::exists("/etc/cron.d/x.pp"));
  EXPECT_FALSE(fs::exists("/etc/owned"));
}

}  // namespace
}  // namespace profile
