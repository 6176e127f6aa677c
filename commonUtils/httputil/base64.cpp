/*
 * Encodes bytes as Base64 text with OpenSSL, writing straight into a string sized beforehand.
 */
#include "commonUtils/httputil/base64.h"

#include <openssl/evp.h>

namespace httputil {

std::string Base64Encode(std::string_view bytes) {
  // Each started group of three bytes gives four characters: 4 bytes give 4 * (6 / 3) = 8.
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(written));
  return encoded;
}

}  // namespace httputil
