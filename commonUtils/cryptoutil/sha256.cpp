#include "commonUtils/cryptoutil/sha256.h"

#include <openssl/evp.h>

namespace cryptoutil {

std::string Sha256(std::string_view data) {
  std::string digest(32, '\0');
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
             nullptr);
  return digest;
}

}  // namespace cryptoutil
