#pragma once
// Typed accessors over the installation's and the device's facts in the GenericData table.
// No reader fails: each logs what went wrong and returns its default. Every call reads the
// store anew.

#include <cstdint>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

// "DeviceID"; also writes it to the device-id file when that file is missing.
std::string GetDeviceID();
std::string GetQENDuvoVersion();  // "Version"
// "SerialNumber"; when it cannot be read, the detected serial, which is then stored.
std::string GetSerialNumberWithDb();
int32_t GetPlatformType();            // "Platform"
int32_t GetUserID();                  // "UserID", else the service account's user id
int32_t GetUserGroupID();             // "GroupID", else the service account's group id
std::string GetBundleID();            // "Bundle"
int32_t GetInstalledSize();           // "InstalledSize"
int32_t GetHTTPTimeoutSec();          // "HTTPTimeOutSecond"
std::string GetEnrollmentUserUUID();  // "EnrolledUserUUID"
int32_t GetDeviceWipeStatus();        // "DeviceWipeStatus"; 0 when none
// Replaces the "DeviceWipeStatus" record: 1 ordered, 2 under way, 3 destructive steps done.
// A failed delete of the old record is logged as "<caller>: <error>" and left to the insert.
errorutil::Error SetDeviceWipeStatus(int32_t status, std::string_view caller);
// "com.skelmar.linux.agent.<Model>.<Installer>", for amd64 and deb when either is missing.
std::string GetPackageID();

}  // namespace datainterface
