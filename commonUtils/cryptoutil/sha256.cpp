/*
 * Computes one-shot digests with OpenSSL, returned as raw bytes for SHA-256 and as text for SHA-1,
 * which goes through HexEncode first.
 */
#include "commonUtils/cryptoutil/sha256.h"

#include <openssl/evp.h>

#include <cctype>

#include "commonUtils/cryptoutil/encoding.h"

namespace cryptoutil {

std::string Sha256(std::string_view data) {
  std::string digest(32, '\0');
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
             nullptr);
  return digest;
}

std::string UpperHexSha1(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr);
  // Only the size bytes that were written are encoded: 20 for SHA-1, hence 40 digits.
  std::string hex = HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
  // The cast to unsigned char keeps the argument in the range std::toupper accepts.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace cryptoutil
