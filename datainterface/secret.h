#pragma once
// The stored form of the secrets among the settings ("AuthenticationToken", "Beacon.Password").

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

// "{AES-CBC}" followed by the encrypted text is decrypted with the device key; any other value
// was stored in clear by an earlier version and is used as it is.
errorutil::Result<std::string> RevealSecret(const std::string& stored);

// The stored form of a secret: "{AES-CBC}" followed by its encryption with the device key.
errorutil::Result<std::string> ConcealSecret(std::string_view plain);

}  // namespace datainterface
