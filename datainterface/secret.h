#pragma once
// The stored form of the secrets among the settings ("AuthenticationToken", "Beacon.Password").

#include <string>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

// "{AES-CBC}" followed by the encrypted text is decrypted with the device key; any other value
// was stored in clear by an earlier version and is used as it is.
errorutil::Result<std::string> RevealSecret(const std::string& stored);

}  // namespace datainterface
