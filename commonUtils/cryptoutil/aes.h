#pragma once
// Short secrets kept in the local store, encrypted with AES-256-CBC under a key derived from
// the device key file, so that only this device reads them back. The cipher text is the
// lower-case hexadecimal form of a random 16-byte IV followed by the encrypted, padded text.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace cryptoutil {

// An empty keyText means the device key (every stored secret uses it); the key file is read
// at every call.
errorutil::Result<std::string> AESEncryptString(std::string_view plainText, std::string_view keyText);

// Accepts either case of hexadecimal. A wrong key or a damaged text is an error, except that
// about one in 256 of them ends in valid-looking padding: the format carries no integrity check.
errorutil::Result<std::string> AESDecryptString(std::string_view cipherText, std::string_view keyText);

// The device key file: ".aes_keys/aes_key.bin" under the home directory, settled once.
const std::string& DeviceKeyPath();

}  // namespace cryptoutil
