#pragma once
// The device id: made once from hardware facts and kept in a file outside the installation
// directories, where the server's view of this device survives a reinstall.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

inline constexpr char kDeviceIDFolder[] = "/etc/obrinth";
inline constexpr char kDeviceIDFile[] = "/etc/obrinth/deviceid";

// The id in the device-id file when it holds one; otherwise a new id made from the MAC
// address, the serial number and the platform, written to the file. The new id is returned
// even when writing it fails.
errorutil::Result<std::string> GenerateDeviceID();

// Upper-case hexadecimal SHA-256 of the MAC address, serial number and platform joined.
std::string DeviceIDFromFacts(std::string_view mac, std::string_view serial, std::string_view platform);

// Replaces the device-id file's content with `id` (no line break).
errorutil::Error WriteDeviceID(const std::string& id);

// WriteDeviceID, only when the device-id file does not exist (whatever an existing one holds).
errorutil::Error WriteDeviceIDIfNotExist(const std::string& id);

}  // namespace datainterface
