#pragma once
// The steps of the local encryption with the key file as a parameter, for the public
// operations and for tests that bring their own key file.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace cryptoutil::detail {

// The device passphrase: SHA-256 (hexadecimal) of the 64-byte key file combined with the salt.
errorutil::Result<std::string> getAESKey(const std::string& keyFile);

// SHA-256 (hexadecimal) of the built-in 16-byte salt value.
std::string getKeySalt();

errorutil::Result<std::string> xorBytes(std::string_view a, std::string_view b);

errorutil::Result<std::string> EncryptString(std::string_view plainText, std::string_view keyText,
                                             const std::string& keyFile);
errorutil::Result<std::string> DecryptString(std::string_view cipherText, std::string_view keyText,
                                             const std::string& keyFile);

}  // namespace cryptoutil::detail
