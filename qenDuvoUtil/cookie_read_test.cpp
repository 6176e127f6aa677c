// The cookie reader on fixture stores written as the browsers write them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "datainterface/testsupport.h"
#include "qenDuvoUtil/cookie_enrollment.h"
#include "qenDuvoUtil/cookie_read.h"
#include "qenDuvoUtil/testing/cookie_stores.h"
#include "tests/support/files.h"

namespace qenduvoutil {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ChromiumValue;
using testing::StoredCookie;

const int64_t kNow = std::time(nullptr);
const int64_t kFuture = kNow + 86400;
constexpr char kName[] = "SK-AgentSettings";

std::string Settings(const std::string& challenge, const std::string& host, const std::string& scheme = "https") {
  return "t=" + challenge + "~u=" + scheme + "://" + host + "/deviceservices/settings";
}

std::vector<std::string> Values(const std::vector<cookies::Cookie>& found) {
  std::vector<std::string> values;
  for (const auto& cookie : found) values.push_back(cookie.value);
  return values;
}

// The store holds one valid cookie of the name: `value` of `host` with the fixture's times.
void ExpectOnlyCookie(const std::string& path, cookies::StoreFormat format, const std::string& value,
                      const std::string& host, int64_t created) {
  auto [found, err] = cookies::ReadStore(path, format, kName, kNow);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_THAT(Values(found), ElementsAre(value));
  EXPECT_EQ(found[0].host, host);
  EXPECT_EQ(found[0].createdMicros, created * 1000000);
  EXPECT_EQ(found[0].expiresSeconds, kFuture);
}

TEST(CookieStore, FirefoxKeepsOnlyValidCookiesOfTheExactNameInEitherExpiryUnit) {
  qentest::TempDir dir;
  const std::vector<StoredCookie> stored = {
      {kName, "valid", "mdm.example.com", kNow - 100, kFuture},
      {kName, "expired", "expired.example.com", kNow - 100, kNow - 1},
      {kName, "session", "session.example.com", kNow - 100, 0},
      {"sk-agentsettings", "other case", "mdm.example.com", kNow - 100, kFuture},
      {"Other", "other name", "mdm.example.com", kNow - 100, kFuture},
  };
  for (const bool milliseconds : {false, true}) {
    SCOPED_TRACE(milliseconds);
    const std::string path = dir / (milliseconds ? "ms.sqlite" : "s.sqlite");
    testing::WriteFirefoxStore(path, stored, milliseconds);
    ExpectOnlyCookie(path, cookies::StoreFormat::Firefox, "valid", "mdm.example.com", kNow - 100);
  }
}

TEST(CookieStore, AStoreHeldLockedByARunningBrowserIsReadWithItsUncheckpointedLog) {
  qentest::TempDir dir;
  const std::string path = dir / "cookies.sqlite";
  testing::WriteFirefoxStore(path, {{kName, "old", "mdm.example.com", kNow - 100, kFuture}});
  sqlite3* browser = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &browser), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(browser,
                         "PRAGMA journal_mode=WAL; PRAGMA locking_mode=EXCLUSIVE; "
                         "UPDATE moz_cookies SET value = 'fresh';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(other, "SELECT * FROM moz_cookies", nullptr, nullptr, nullptr), SQLITE_OK)
      << "the fixture should hold the store as the browser does";
  sqlite3_close(other);

  auto [found, err] = cookies::ReadStore(path, cookies::StoreFormat::Firefox, kName, kNow);
  sqlite3_close(browser);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_THAT(Values(found), ElementsAre("fresh"));
}

TEST(CookieStore, ChromiumValuesInEveryFormAndTimesFromItsEpoch) {
  qentest::TempDir dir;
  struct Case {
    ChromiumValue form;
    int metaVersion;
  };
  for (const Case& c : {Case{ChromiumValue::Plain, 18}, Case{ChromiumValue::V10, 18}, Case{ChromiumValue::V11, 18},
                        Case{ChromiumValue::V10, 24}, Case{ChromiumValue::V11, 24}}) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.form) << " v" << c.metaVersion);
    const std::string path = dir / ("Cookies" + std::to_string(static_cast<int>(c.form)) + std::to_string(c.metaVersion));
    testing::WriteChromiumStore(path,
                                {{kName, "t=1~u=https://mdm.example.com/x", ".mdm.example.com", kNow - 50, kFuture},
                                 {kName, "expired", "mdm.example.com", kNow - 50, kNow - 10},
                                 {kName, "session", "mdm.example.com", kNow - 50, 0}},
                                c.form, c.metaVersion);
    ExpectOnlyCookie(path, cookies::StoreFormat::Chromium, "t=1~u=https://mdm.example.com/x", ".mdm.example.com",
                     kNow - 50);
  }
}

TEST(CookieStore, AChromiumValueMovedToAnotherHostOrUndecryptableIsLeftOut) {
  qentest::TempDir dir;
  const std::string path = dir / "Cookies";
  testing::WriteChromiumStore(path, {{kName, "kept", "mdm.example.com", kNow, kFuture}}, ChromiumValue::V10, 24);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string moved = testing::ChromiumEncrypted("moved", "mdm.example.com", ChromiumValue::V10, 24);
  const std::string sql = "INSERT INTO cookies (host_key, name, value, encrypted_value, path, creation_utc, "
                          "expires_utc, is_secure, is_httponly, last_access_utc) SELECT 'evil.example', name, '', "
                          "?, path, creation_utc, expires_utc, 1, 0, 0 FROM cookies; "
                          "INSERT INTO cookies (host_key, name, value, encrypted_value, path, creation_utc, "
                          "expires_utc, is_secure, is_httponly, last_access_utc) SELECT 'mdm.example.com', name, '', "
                          "X'763130DEADBEEF', path, creation_utc, expires_utc, 1, 0, 0 FROM cookies LIMIT 1;";
  sqlite3_stmt* statement = nullptr;
  const char* rest = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, &rest), SQLITE_OK);
  sqlite3_bind_blob(statement, 1, moved.data(), static_cast<int>(moved.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
  EXPECT_EQ(sqlite3_exec(db, rest, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  auto [found, err] = cookies::ReadStore(path, cookies::StoreFormat::Chromium, kName, kNow);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_THAT(Values(found), ElementsAre("kept"));
}

TEST(CookieStore, ACorruptOrMissingStoreIsAnError) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "cookies.sqlite", "not a database");
  EXPECT_TRUE(cookies::ReadStore(dir / "cookies.sqlite", cookies::StoreFormat::Firefox, kName, kNow).err);
  EXPECT_TRUE(cookies::ReadStore(dir / "missing", cookies::StoreFormat::Chromium, kName, kNow).err);
}

// A store is the desktop user's file: one made to exhaust the reader counts as unreadable.
TEST(CookieStore, AStorePastABoundIsUnreadableWithAWarning) {
  const std::string manyCookies =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
      "INSERT INTO moz_cookies (name, value, host, path, expiry, creationTime, lastAccessed) "
      "SELECT 'SK-AgentSettings', 'v' || i, 'h' || i || '.example', '/', " + std::to_string(kFuture) + ", i, i FROM n;";
  const std::string endlessView =
      "DROP TABLE moz_cookies; CREATE VIEW moz_cookies AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM n) SELECT {} AS name, 'v' AS value, 'h.example' AS host, " + std::to_string(kFuture) +
      " AS expiry, i AS creationTime FROM n;";
  const struct {
    std::string sql;
    std::string reason;
  } cases[] = {
      {"UPDATE moz_cookies SET value = printf('%.*c', 70000, 'x');", "it holds a value larger than 65536 bytes"},
      {manyCookies, "it holds more than 1000 cookies named SK-AgentSettings"},
      {fmt::format(fmt::runtime(endlessView), "'SK-AgentSettings'"), "it holds more than 1000 cookies named"},
      {fmt::format(fmt::runtime(endlessView), "'other' || i"), "reading it takes more than 50000000 steps"},
  };
  qentest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string path = dir / "cookies.sqlite";
    std::filesystem::remove(path);
    testing::WriteFirefoxStore(path, {{kName, "kept", "mdm.example.com", kNow, kFuture}});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, c.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    datainterface::testing::LogCapture log;
    auto [found, err] = cookies::ReadStore(path, cookies::StoreFormat::Firefox, kName, kNow);
    EXPECT_THAT(found, IsEmpty());
    EXPECT_TRUE(err.Text().starts_with("cookies.ReadStore: reading a row: " + c.reason)) << err.Text();
    EXPECT_TRUE(log.Has("W cookies.ReadStore: the store " + path + " counts as unreadable: " + c.reason)) << log.Text();
  }

  // The size of the store with its journals, told before anything is copied.
  const std::string path = dir / "Cookies";
  testing::WriteChromiumStore(path, {{kName, "kept", "mdm.example.com", kNow, kFuture}}, ChromiumValue::Plain, 18);
  qentest::WriteFile(path + "-wal", "");
  std::filesystem::resize_file(path + "-wal", (int64_t{128} << 20) - 1000);
  auto [found, err] = cookies::ReadStore(path, cookies::StoreFormat::Chromium, kName, kNow);
  EXPECT_THAT(found, IsEmpty());
  EXPECT_EQ(err.Text(), "cookies.ReadStore: copying the store: the store and its journals hold more than 134217728 bytes");
}

TEST(SettingsCookie, CountsOnlyWhenItsHostServesTheHttpsSettingsURL) {
  struct Case {
    std::string host;
    std::string value;
    bool counts;
  };
  const Case cases[] = {
      {"mdm.example.com", Settings("a", "mdm.example.com"), true},
      {".MDM.example.com", Settings("a", "mdm.EXAMPLE.com:8443"), true},
      {"mdm.example.com", "u=https://other.example/x~t=a~u=https://mdm.example.com/y", true},  // the last u= wins
      {"evil.example", Settings("a", "mdm.example.com"), false},
      {"example.com", Settings("a", "mdm.example.com"), false},
      {"mdm.example.com", Settings("a", "mdm.example.com", "http"), false},
      {"mdm.example.com", "t=a", false},
      {"mdm.example.com", "t=a~u=https://evil.example@mdm.example.com.evil.example/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.value);
    EXPECT_EQ(CookieMatchesItsSettingsHost({kName, c.value, c.host, 0, kFuture}), c.counts);
  }
}

class UserStores : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    savedHome_ = home != nullptr ? home : "";
    setenv("HOME", home_.Path().c_str(), 1);
  }
  void TearDown() override { setenv("HOME", savedHome_.c_str(), 1); }
  std::string Home(const std::string& path) const { return home_ / path; }

 private:
  qentest::TempDir home_;
  std::string savedHome_;
};

TEST_F(UserStores, NewestFirstAcrossDefaultAndExtraStoresOfBothBrowsersWithForeignCookiesSkipped) {
  testing::WriteFirefoxStore(Home(".mozilla/firefox/x1.default/cookies.sqlite"),
                             {{kName, Settings("ff-default", "mdm.example.com"), "mdm.example.com", kNow - 40, kFuture},
                              {kName, Settings("foreign", "mdm.example.com"), "ads.example", kNow - 5, kFuture}});
  // Two profiles in the snap folder: only the first by name is read.
  testing::WriteFirefoxStore(Home("snap/firefox/common/.mozilla/firefox/a.first/cookies.sqlite"),
                             {{kName, Settings("ff-snap", "mdm.example.com"), "mdm.example.com", kNow - 30, kFuture}});
  testing::WriteFirefoxStore(Home("snap/firefox/common/.mozilla/firefox/b.second/cookies.sqlite"),
                             {{kName, Settings("ff-second", "mdm.example.com"), "mdm.example.com", kNow, kFuture}});
  testing::WriteChromiumStore(Home("snap/chromium/common/chromium/Default/Cookies"),
                              {{kName, Settings("chromium-snap", "mdm.example.com"), "mdm.example.com", kNow - 20,
                                kFuture}},
                              ChromiumValue::V10, 24);
  testing::WriteChromiumStore(Home(".config/google-chrome/Default/Network/Cookies"),
                              {{kName, Settings("chrome-default", "mdm.example.com"), "mdm.example.com", kNow - 10,
                                kFuture}},
                              ChromiumValue::V11, 18);

  EXPECT_THAT(readCookie(kName),
              ElementsAre(Settings("chrome-default", "mdm.example.com"), Settings("chromium-snap", "mdm.example.com"),
                          Settings("ff-snap", "mdm.example.com"), Settings("ff-default", "mdm.example.com")));
}

TEST_F(UserStores, ABrowserWhoseLastExtraStoreFailsGivesNoExtraCookies) {
  testing::WriteFirefoxStore(Home("snap/firefox/common/.mozilla/firefox/p/cookies.sqlite"),
                             {{kName, Settings("ff-snap", "mdm.example.com"), "mdm.example.com", kNow - 30, kFuture}});
  std::filesystem::create_directories(Home(".var/app/org.mozilla.firefox/.mozilla/firefox/p"));
  qentest::WriteFile(Home(".var/app/org.mozilla.firefox/.mozilla/firefox/p/cookies.sqlite"), "damaged");
  testing::WriteChromiumStore(Home(".var/app/com.google.Chrome/config/google-chrome/Default/Cookies"),
                              {{kName, Settings("chrome-flatpak", "mdm.example.com"), "mdm.example.com", kNow,
                                kFuture}},
                              ChromiumValue::V10, 18);

  auto [firefox, firefoxErr] = readDefaultBrowserPathCookie("firefox", kName);
  EXPECT_TRUE(firefoxErr);
  EXPECT_THAT(Values(firefox), ElementsAre(Settings("ff-snap", "mdm.example.com")));
  auto [extra, err] = readCustomCookies(kName);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_THAT(Values(extra), ElementsAre(Settings("chrome-flatpak", "mdm.example.com")));
  EXPECT_THAT(readCookie(kName), ElementsAre(Settings("chrome-flatpak", "mdm.example.com")));
}

TEST_F(UserStores, ErrorsOfTheExtraFolders) {
  EXPECT_EQ(readCustomCookies("").err.Text(), "readCustomCookies: empty cookie name");
  EXPECT_EQ(readDefaultBrowserPathCookie("opera", kName).err.Text(),
            "readDefaultBrowserPathCookie: invalid browser opera");
  auto [none, err] = readCustomCookies(kName);
  EXPECT_FALSE(err);
  EXPECT_THAT(none, IsEmpty());
  EXPECT_THAT(readCookie(kName), IsEmpty());
  EXPECT_THAT(defaultCookieFilePaths("firefox", ""), IsEmpty());
  EXPECT_EQ(getCookieFilePath(Home("missing"), "Cookies"), "");
}

TEST(OpenEnrollment, TheUserToReadAsIsCheckedBeforeAnythingRuns) {
  EXPECT_EQ(readUsersCookie("", kName).err.Text(), "readUsersCookie: empty arguments");
  EXPECT_EQ(readUsersCookie("alice", "").err.Text(), "readUsersCookie: empty arguments");
  EXPECT_EQ(readUsersCookie("-c", kName).err.Text(), "readUsersCookie: invalid user name -c");
  EXPECT_EQ(readUsersCookie("--session-command=sh", kName).err.Text(),
            "readUsersCookie: invalid user name --session-command=sh");
  EXPECT_EQ(readUsersCookie("zed-no-such-user", kName).err.Text(), "readUsersCookie: unknown user zed-no-such-user");
}

}  // namespace
}  // namespace qenduvoutil
