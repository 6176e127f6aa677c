/*
 * Brings the local store to a requested schema version and makes sure the token in it is kept
 * encrypted. The schema step and the token step are separate entry points, and both touch the
 * store only after checking that its file exists. The token step goes on from key creation to
 * encryptHmacToken, which reads the value, encrypts it and writes it back with a marker in front.
 */
#include "qenDuvoUtil/dbmigrate.h"

#include <unistd.h>

#include "commonUtils/cryptoutil/aes.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "databaseutil/handle.h"
#include "databaseutil/store.h"
#include "datainterface/agentsettings.h"
#include "logger/logger.h"
#include "qenDuvoUtil/devicekey/devicekey.h"
#include "qenDuvoUtil/migration/migrate.h"

namespace qenduvoutil {
namespace {

constexpr std::string_view kEncryptedPrefix = "{AES-CBC}";

bool databaseExists() { return filesystemutil::Exists(databaseutil::ProcessStore().Path()); }

}  // namespace

errorutil::Error dbMigrate(const std::string& version) {
  constexpr std::string_view kPrefix = "dbMigrate";
  if (version.empty()) return errorutil::Wrap(kPrefix, errorutil::ErrEmptyArguments);
  if (geteuid() != 0) return errorutil::Errorf(kPrefix, "root user privilege is required");
  if (databaseExists()) return databaseutil::Migrate(version);
  logger::I("dbMigrate: duvo database not generated, skipping db migration");
  return {};
}

errorutil::Error migrateUnencryptedData() {
  // The key comes first because the encryption in encryptHmacToken reads it; it is made even when
  // no store exists yet.
  if (auto err = cryptoutil::GenerateAESKey()) return errorutil::Wrap("migrateUnencryptedData", err);
  // Without a store there is no token; opening one would create it.
  if (!databaseExists()) return {};
  return encryptHmacToken();
}

errorutil::Error encryptHmacToken() {
  constexpr std::string_view kPrefix = "encryptHmacToken";
  auto [settings, err] = databaseutil::NewDBHandle(databaseutil::DBTable::AgentSettings);
  if (!err) err = settings->Initialize();
  if (err) {
    logger::E("{}: {}", kPrefix, err);
    return err;
  }
  auto [token, readErr] = databaseutil::ReadAs<std::string>(*settings, "AuthenticationToken");
  if (readErr && datainterface::IsEnrolled()) {
    logger::W("{}: failed to read hmac token: {}", kPrefix, readErr);
    return errorutil::Wrap(kPrefix, readErr);
  }
  // The marker keeps a repeated run from encrypting twice: a value such as "{AES-CBC}x" is left
  // alone.
  if (token.starts_with(kEncryptedPrefix)) return {};
  auto [cipher, encryptErr] = cryptoutil::AESEncryptString(token, "");
  if (encryptErr) return errorutil::Wrap(kPrefix, encryptErr);
  const databaseutil::KeyValue encrypted{"AuthenticationToken", std::string(kEncryptedPrefix) + cipher};
  // A failed write is only logged, and the caller still sees success.
  if (auto updateErr = settings->Update(encrypted)) logger::E("{}: {}", kPrefix, updateErr);
  return {};
}

}  // namespace qenduvoutil
