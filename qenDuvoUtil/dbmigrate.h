#pragma once
// The hidden form of the upgrade command (--db-only): the store brought to the current
// schema and a token stored in the clear re-stored encrypted.

#include <string>

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

// Migrates the store to `version` when its file exists; a machine without one is left so.
errorutil::Error dbMigrate(const std::string& version);

// Makes the device key when it is missing, then encrypts a clear token in the store.
errorutil::Error migrateUnencryptedData();

errorutil::Error encryptHmacToken();

}  // namespace qenduvoutil
