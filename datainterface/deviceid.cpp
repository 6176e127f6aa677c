/*
 * Keeps one id for the device in a file and makes it from hardware facts when the file gives none.
 * GenerateDeviceID asks StoredDeviceID first, and any text left after trimming ends the work
 * there. Otherwise the facts go through DeviceIDFromFacts and the result through WriteDeviceID,
 * which needs the folder in place before it replaces the file.
 */
#include "datainterface/deviceid.h"

#include <algorithm>
#include <cctype>

#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/cryptoutil/sha256.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "datainterface/hostfacts.h"
#include "datainterface/macaddress.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/nofollowfile.h"
#include "datainterface/serialnumber.h"

namespace datainterface {
namespace {

constexpr char kDeviceIDName[] = "deviceid";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string Trim(std::string_view text) {
  // The unsigned char parameter keeps bytes above 0x7F non-negative, which std::isspace requires.
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The id already in the device-id file, or "" when there is none to use.
std::string StoredDeviceID() {
  auto [content, err] = sysutil::ReadRegularFile(kDeviceIDFile);
  // A failed read and a blank file both end as "", so the caller makes a new id in either case.
  return err ? "" : Trim(content);
}

}  // namespace

std::string DeviceIDFromFacts(std::string_view mac, std::string_view serial, std::string_view platform) {
  // Order and joining are part of the id: swapping two facts or adding a separator would give a
  // device whose file is gone a different id than before.
  std::string id =
      cryptoutil::HexEncode(cryptoutil::Sha256(std::string(mac).append(serial).append(platform)));
  std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return id;
}

errorutil::Result<std::string> GenerateDeviceID() {
  if (std::string stored = StoredDeviceID(); !stored.empty()) return {std::move(stored), {}};

  const std::string mac = GetMacAddress();
  const std::string serial = fetchSerialNumber();
  const std::string platform = Platform();
  // One fact is enough to go on. With none, the hash of the empty string would be the same id on
  // every such device.
  if (mac.empty() && serial.empty() && platform.empty()) {
    return {"", errorutil::Errorf("GenerateDeviceID", "failed to collect data for deviceid generation")};
  }
  std::string id = DeviceIDFromFacts(mac, serial, platform);
  errorutil::Error err = WriteDeviceID(id);
  return {std::move(id), std::move(err)};
}

errorutil::Error WriteDeviceID(const std::string& id) {
  if (auto err = filesystemutil::CreateDirectory(kDeviceIDFolder, true, kFolderMode)) {
    return errorutil::Errorf("WriteDeviceID", "failed to create folder: {}", err);
  }
  if (auto err = ReplaceFileNoFollow(kDeviceIDFolder, kDeviceIDName, id, kFileMode)) {
    return errorutil::Errorf("WriteDeviceID", "failed to write deviceid file: {}", err);
  }
  return {};
}

errorutil::Error WriteDeviceIDIfNotExist(const std::string& id) {
  if (filesystemutil::Exists(kDeviceIDFile)) return {};
  return WriteDeviceID(id);
}

}  // namespace datainterface
