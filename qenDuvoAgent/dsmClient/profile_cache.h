#pragma once
// The profile records' JSON form and the profile cache: one file per profile record, named by
// its uuid, holding the record's JSON encrypted with the device key, from its fetch until it
// is applied. The folder belongs
// to the service account, so root reaches it only through the root-safe file interface; a
// uuid that is not one file-name component never names a file.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/records.h"

namespace dsmClient {

// "<profile cache>/<uuid>"; "" for a uuid that is not one file-name component.
std::string CacheFilePath(std::string_view uuid);

// Writes the record, encrypted, in place of any entry of its uuid (mode 0600, the folder made
// 0700 where missing).
errorutil::Error WriteCachedProfile(const databaseutil::ProfileInfo& record);

// The record of `path`; a file that is absent is told by `missing`.
struct CachedProfile {
  databaseutil::ProfileInfo record;
  bool missing = false;
};
errorutil::Result<CachedProfile> ReadCachedProfile(const std::string& path);

// Deletes the record's file; an absent one is no error.
errorutil::Error RemoveCachedProfile(std::string_view uuid);

// Deletes everything inside the cache folder.
errorutil::Error EmptyProfileCache();

// The JSON list of profile records of the profiles query, keys matched without regard to
// letter case; a decode error never quotes the body.
errorutil::Result<std::vector<databaseutil::ProfileInfo>> ReadProfileRecords(std::string_view body);

}  // namespace dsmClient
