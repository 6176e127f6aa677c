/*
 * Decodes profile records from JSON and keeps single records as encrypted files. Both the query
 * reply and a decrypted cache file pass through ToRecord, so the two sources accept the same
 * shapes and key spellings. Writing or removing one record derives its path from the uuid through
 * CacheFilePath, where the uuid is checked, while ReadCachedProfile takes a ready path. JSON
 * exceptions raised while decoding come back as error values.
 */
#include "qenDuvoAgent/dsmClient/profile_cache.h"

#include <array>
#include <nlohmann/json.hpp>

#include "commonUtils/cryptoutil/aes.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "commonUtils/sysutil/safe_path.h"
#include "databaseutil/records_json.h"
#include "datainterface/paths.h"

namespace dsmClient {
namespace {

using Json = nlohmann::json;
using databaseutil::ProfileInfo;

constexpr std::array<std::string_view, 8> kRecordKeys = {"unique_key",      "name", "version",  "lock_on_device",
                                                         "unlock_password", "uuid", "payloads", "ActionType"};

// A null gives a default record. A string, number or array throws, and the catch blocks of both
// callers turn that into an error value.
ProfileInfo ToRecord(const Json& object) {
  if (!object.is_object() && !object.is_null()) {
    throw Json::type_error::create(302, "a profile record is not a JSON object", &object);
  }
  ProfileInfo record;
  if (object.is_object()) jsonutil::Canonical(object, kRecordKeys).get_to(record);
  return record;
}

}  // namespace

std::string CacheFilePath(std::string_view uuid) {
  // Without this check a uuid such as "../x" would lead out of the cache folder.
  if (!sysutil::IsEntryName(uuid)) return "";
  return datainterface::GetProfileCacheDir() + "/" + std::string(uuid);
}

errorutil::Error WriteCachedProfile(const ProfileInfo& record) {
  const std::string path = CacheFilePath(record.UUID);
  if (path.empty()) return errorutil::Errorf("writing the cache file", "invalid profile uuid {}", record.UUID);
  const std::string folder = datainterface::GetProfileCacheDir();
  if (!filesystemutil::Exists(folder)) {
    if (auto err = filesystemutil::CreateDirectory(folder, true, 0700)) return err;
  }
  const Json json = record;
  // Invalid UTF-8 in a field is replaced, since the strict handler would throw and nothing here
  // catches it. Sealing comes before the old entry is removed, so a failed encryption leaves the
  // earlier file in place.
  auto [sealed, sealErr] = cryptoutil::AESEncryptString(json.dump(1, ' ', false, Json::error_handler_t::replace), "");
  if (sealErr) return sealErr;
  // A new file, never one the account left there (a hard link to another file, say).
  if (auto err = sysutil::RemoveEntry(path)) return err;
  return filesystemutil::WriteFile(path, sealed).err;
}

errorutil::Result<CachedProfile> ReadCachedProfile(const std::string& path) {
  if (!filesystemutil::Exists(path)) return {{.record = {}, .missing = true}, {}};
  auto [sealed, readErr] = sysutil::ReadRegularFile(path);
  if (readErr) return {{}, readErr};
  auto [text, openErr] = cryptoutil::AESDecryptString(sealed, "");
  if (openErr) return {{}, openErr};
  try {
    return {{.record = ToRecord(Json::parse(text)), .missing = false}, {}};
  } catch (const Json::exception& e) {
    return {{}, errorutil::Errorf("decoding the cache file", "{}", jsonutil::ErrorMessage(e))};
  }
}

errorutil::Error RemoveCachedProfile(std::string_view uuid) {
  const std::string path = CacheFilePath(uuid);
  if (path.empty()) return errorutil::Errorf("removing the cache file", "invalid profile uuid {}", uuid);
  return sysutil::RemoveEntry(path);
}

errorutil::Error EmptyProfileCache() { return filesystemutil::RemoveAll(datainterface::GetProfileCacheDir()); }

errorutil::Result<std::vector<ProfileInfo>> ReadProfileRecords(std::string_view body) {
  try {
    const Json list = Json::parse(body);
    // A null body counts as an empty list, while an object such as {} is refused.
    if (!list.is_array() && !list.is_null()) {
      throw Json::type_error::create(302, "the profile records are not a JSON array", &list);
    }
    std::vector<ProfileInfo> records;
    if (list.is_array()) {
      // One element of the wrong shape discards the whole list: [{}, 5] gives an error and no
      // records.
      for (const Json& item : list) records.push_back(ToRecord(item));
    }
    return {std::move(records), {}};
  } catch (const Json::exception& e) {
    return {{}, errorutil::Error(jsonutil::ErrorMessage(e))};
  }
}

}  // namespace dsmClient
