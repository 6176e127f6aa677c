/*
 * Writes SQLite cookie databases that a test can hand to a cookie reader. Both store writers open
 * a Database, create the browser's table and insert one row per StoredCookie, converting its Unix
 * seconds to the units of that browser. Chromium values pass through ChromiumEncrypted first
 * unless the plain form is asked for. SQLite failures are reported as test failures, not returned
 * to the caller.
 */
#include "qenDuvoUtil/testing/cookie_stores.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <filesystem>

namespace qenduvoutil::testing {
namespace {

// Seconds between 1601 and 1970: the Chromium family counts from 1601.
constexpr int64_t kChromiumEpochOffsetSeconds = 11644473600LL;

// The AES-128 keys that PBKDF2-HMAC-SHA1 gives for "peanuts" and for the empty password with
// the salt "saltysalt" and one round, written out so the fixture does not reuse the reader's
// derivation.
constexpr unsigned char kV10Key[16] = {0xfd, 0x62, 0x1f, 0xe5, 0xa2, 0xb4, 0x02, 0x53,
                                       0x9d, 0xfa, 0x14, 0x7c, 0xa9, 0x27, 0x27, 0x78};
constexpr unsigned char kV11Key[16] = {0xd0, 0xd0, 0xec, 0x9c, 0x7d, 0x77, 0xd4, 0x3a,
                                       0xc5, 0x41, 0x87, 0xfa, 0x48, 0x18, 0xd1, 0x7f};

// Owns one connection for the length of a writer function. No transaction is opened, so each
// statement commits by itself, and the destructor closes the file before the writer returns.
class Database {
 public:
  explicit Database(const std::string& path) {
    // sqlite3_open creates a missing file but not its folders, so these must exist first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
  }
  ~Database() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
  }
  // Runs `sql` with the texts and numbers bound in order (a text starting with "blob:" as a blob).
  void Insert(const std::string& sql, const std::vector<std::string>& texts, const std::vector<int64_t>& numbers) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    // SQLite numbers parameters from 1, and the index runs on from texts to numbers. The SQL must
    // therefore list its text placeholders first: the Firefox insert uses 1 to 3 for texts and 4
    // to 6 for times.
    int index = 1;
    for (const std::string& text : texts) {
      if (text.starts_with("blob:")) {
        // The five bytes of the prefix are skipped, so "blob:" alone binds an empty blob, not
        // NULL, which the NOT NULL column accepts.
        sqlite3_bind_blob(statement, index++, text.data() + 5, static_cast<int>(text.size() - 5), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_text(statement, index++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
    for (const int64_t number : numbers) sqlite3_bind_int64(statement, index++, number);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

void WriteFirefoxStore(const std::string& path, const std::vector<StoredCookie>& cookies, bool expiryInMilliseconds) {
  Database db(path);
  db.Exec(
      "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', name TEXT, "
      "value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, isSecure "
      "INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, "
      "rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0, CONSTRAINT moz_uniqueid UNIQUE (name, host, "
      "path, originAttributes))");
  for (const StoredCookie& c : cookies) {
    // One row mixes units: 1700000000 seconds is stored as that number or as 1700000000000 for
    // expiry, but as 1700000000000000 microseconds for creation and last access.
    db.Insert(
        "INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, creationTime, isSecure, "
        "isHttpOnly) VALUES (?, ?, ?, '/', ?, ?, ?, 1, 0)",
        {c.name, c.value, c.host},
        {expiryInMilliseconds ? c.expiresUnixSeconds * 1000 : c.expiresUnixSeconds, c.createdUnixSeconds * 1000000,
         c.createdUnixSeconds * 1000000});
  }
}

std::string ChromiumEncrypted(const std::string& plain, const std::string& host, ChromiumValue form,
                              int metaVersion) {
  std::string text = plain;
  // From version 24 the plaintext begins with the 32-byte SHA-256 digest of the host, so a reader
  // has to remove 32 bytes after decrypting.
  if (metaVersion >= 24) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(host.data()), host.size(), digest);
    text = std::string(reinterpret_cast<const char*>(digest), sizeof digest) + plain;
  }
  // The vector is 16 spaces; the 17th element only holds the literal's terminator. Being fixed, it
  // makes equal input give equal output.
  const unsigned char iv[17] = "                ";
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // CBC padding adds 1 to 16 bytes, so 16 spare bytes are enough. A 5-byte value fills 16 bytes
  // before version 24 and 48 with the digest (37 padded up); the resize below cuts the rest.
  std::string out(text.size() + 16, '\0');
  int written = 0;
  int last = 0;
  EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, form == ChromiumValue::V10 ? kV10Key : kV11Key, iv);
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written, &last);
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<size_t>(written + last));
  return (form == ChromiumValue::V10 ? "v10" : "v11") + out;
}

void WriteChromiumStore(const std::string& path, const std::vector<StoredCookie>& cookies, ChromiumValue form,
                        int metaVersion) {
  Database db(path);
  db.Exec("CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)");
  // The same version number goes into the meta table and into ChromiumEncrypted, so a reader can
  // tell from the table whether a digest precedes the value.
  db.Exec("INSERT INTO meta VALUES ('version', '" + std::to_string(metaVersion) + "')");
  db.Exec(
      "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, top_frame_site_key TEXT NOT NULL "
      "DEFAULT '', name TEXT NOT NULL, value TEXT NOT NULL, encrypted_value BLOB NOT NULL DEFAULT '', path TEXT NOT "
      "NULL, expires_utc INTEGER NOT NULL, is_secure INTEGER NOT NULL, is_httponly INTEGER NOT NULL, "
      "last_access_utc INTEGER NOT NULL, has_expires INTEGER NOT NULL DEFAULT 1, is_persistent INTEGER NOT NULL "
      "DEFAULT 1, priority INTEGER NOT NULL DEFAULT 1, samesite INTEGER NOT NULL DEFAULT -1)");
  for (const StoredCookie& c : cookies) {
    const bool plain = form == ChromiumValue::Plain;
    const int64_t created = (c.createdUnixSeconds + kChromiumEpochOffsetSeconds) * 1000000;
    // Zero must stay zero: adding the offset would turn a session cookie into one that expired in
    // 1970. Otherwise 1700000000 becomes 13344473600000000, and the two flags bound last follow
    // from the result being nonzero.
    const int64_t expires = c.expiresUnixSeconds == 0 ? 0 : (c.expiresUnixSeconds + kChromiumEpochOffsetSeconds) * 1000000;
    db.Insert(
        "INSERT INTO cookies (host_key, name, value, encrypted_value, path, creation_utc, expires_utc, is_secure, "
        "is_httponly, last_access_utc, has_expires, is_persistent) VALUES (?, ?, ?, ?, '/', ?, ?, 1, 0, ?, ?, ?)",
        {c.host, c.name, plain ? c.value : "", "blob:" + (plain ? "" : ChromiumEncrypted(c.value, c.host, form, metaVersion))},
        {created, expires, created, expires != 0, expires != 0});
  }
}

}  // namespace qenduvoutil::testing
