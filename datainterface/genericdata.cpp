/*
 * Reads and keeps the agent's generic-data values. Each public function opens its own handle
 * through Data() and works on that, so no value is cached in memory between calls. Plain texts go
 * through TextOrEmpty and numbers through a shared reader, while some values have a substitute:
 * the serial number comes from the hardware and is then stored, the account ids from the service
 * account, and the package id from fixed parts.
 */
#include "datainterface/genericdata.h"

#include "commonUtils/sysutil/account.h"
#include "datainterface/deviceid.h"
#include "datainterface/number.h"
#include "datainterface/serialnumber.h"
#include "datainterface/settingsstore.h"
#include "logger/logger.h"

namespace datainterface {

using databaseutil::DBTable;
using databaseutil::IDBHandleFactory;

namespace {

std::unique_ptr<IDBHandleFactory> Data() { return NewTableHandle(DBTable::GenericData); }

// The text under `key`, or "" with an E entry under `prefix`.
std::string TextOrEmpty(IDBHandleFactory& handle, std::string_view prefix, const std::string& key) {
  auto [text, err] = ReadText(handle, key);
  if (err) logger::E("{}: {}", prefix, err);
  return text;
}

std::string getDeviceID(IDBHandleFactory& handle) {
  // A failed read also leaves "" here, and that is what gets written if the id file is missing.
  const std::string id = TextOrEmpty(handle, "getDeviceID", "DeviceID");
  // Keeps the id file in place for the next reinstall; the stored id is written even when
  // empty (a blank file makes GenerateDeviceID start afresh).
  if (auto err = WriteDeviceIDIfNotExist(id)) logger::E("GetDeviceID: {}", err);
  return id;
}

std::string getSerialNumber(IDBHandleFactory& handle) {
  // Checked separately so that a store that cannot be opened ends here, and does not lead to a
  // hardware query and an insert.
  if (auto err = handle.Initialize()) {
    logger::E("getSerialNumber: {}", err);
    return "";
  }
  auto [stored, err] = ReadText(handle, "SerialNumber");
  // A stored empty serial counts as found, so the hardware is not asked.
  if (!err) return stored;
  logger::W("getSerialNumber: {}", err);
  std::string serial = fetchSerialNumber();
  // An empty result is not stored, so the next call tries the hardware again.
  if (serial.empty()) return "";
  if (auto insertErr = handle.Insert(databaseutil::KeyValue{"SerialNumber", serial})) {
    // A failed insert costs only the caching: the serial is still returned, and the next call
    // fetches it anew.
    logger::W("getSerialNumber: {}", insertErr);
  }
  return serial;
}

// "UserID" or "GroupID" as a number; an empty or unreadable value is replaced by the service
// account's id.
int32_t AccountID(IDBHandleFactory& handle, std::string_view prefix, const std::string& key, bool group) {
  auto [text, err] = ReadText(handle, key);
  if (err) {
    logger::W("{}: {}", prefix, err);
    // Sends a failed read down the same path as an empty row.
    text.clear();
  }
  if (text.empty()) {
    auto [account, lookupErr] = sysutil::LookupAccount(sysutil::kServiceAccount);
    if (lookupErr) {
      logger::E("{}: looking up the account: {}", prefix, lookupErr);
      return 0;
    }
    // Turned into text so that stored and looked-up ids go through the one parse below.
    text = std::to_string(group ? account.gid : account.uid);
  }
  auto [value, parseErr] = ParseInt32(text);
  return parseErr ? 0 : value;
}

int32_t getDeviceWipeStatus(IDBHandleFactory& handle) {
  if (auto err = handle.Initialize()) {
    logger::E("getDeviceWipeStatus: {}", err);
    return 0;
  }
  // The two errors are kept apart because a missing row is the normal state and stays silent,
  // while a row that holds no number is logged.
  const NumberRead number = ReadNumber(handle, "DeviceWipeStatus");
  if (number.readErr) return 0;  // no wipe recorded
  if (number.parseErr) {
    logger::E("getDeviceWipeStatus: {}", number.parseErr);
    return 0;
  }
  return number.value;
}

std::string getPackageID(IDBHandleFactory& handle) {
  // Both parts are read together, so failing to read either one replaces both, and the id then
  // ends in "amd64.deb".
  auto [package, err] = ReadTwoTexts(handle, "Model", "Installer");
  if (err) {
    logger::E("getPackageID: {}", err);
    package = {"amd64", "deb"};
  }
  return fmt::format("com.skelmar.linux.agent.{}.{}", package.first, package.second);
}

}  // namespace

std::string GetDeviceID() { return getDeviceID(*Data()); }
std::string GetQENDuvoVersion() { return TextOrEmpty(*Data(), "getQENDuvoVersion", "Version"); }
std::string GetSerialNumberWithDb() { return getSerialNumber(*Data()); }

int32_t GetPlatformType() {
  // Text that is no number gives 0 without a log entry here, unlike the installed size and the
  // HTTP timeout.
  return NumberOrZero(*Data(), "getPlatformType", "Platform", ParseFailure::Silent);
}

// The last argument chooses between uid and gid in the fallback and has to match the key.
int32_t GetUserID() { return AccountID(*Data(), "getUserID", "UserID", false); }
int32_t GetUserGroupID() { return AccountID(*Data(), "getUserGroupID", "GroupID", true); }
std::string GetBundleID() { return TextOrEmpty(*Data(), "getBundleID", "Bundle"); }
int32_t GetInstalledSize() {
  return NumberOrZero(*Data(), "getInstalledSize", "InstalledSize", ParseFailure::Logged);
}
int32_t GetHTTPTimeoutSec() {
  return NumberOrZero(*Data(), "getHTTPTimeoutSec", "HTTPTimeOutSecond", ParseFailure::Logged);
}
std::string GetEnrollmentUserUUID() {
  return TextOrEmpty(*Data(), "getEnrollmentUserUUID", "EnrolledUserUUID");
}
int32_t GetDeviceWipeStatus() { return getDeviceWipeStatus(*Data()); }

errorutil::Error SetDeviceWipeStatus(int32_t status, std::string_view caller) {
  // Held in a variable because the same opened handle serves the delete and the insert.
  const std::unique_ptr<IDBHandleFactory> handle = Data();
  if (auto err = handle->Initialize()) return err;
  // An insert over a key that could not be deleted fails below.
  if (auto err = handle->Delete("DeviceWipeStatus")) logger::E("{}: {}", caller, err);
  // Stored as decimal text, the form getDeviceWipeStatus parses back: status 2 becomes "2".
  return handle->Insert(databaseutil::KeyValue{"DeviceWipeStatus", std::to_string(status)});
}
std::string GetPackageID() { return getPackageID(*Data()); }

}  // namespace datainterface
