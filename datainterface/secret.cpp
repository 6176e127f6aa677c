/*
 * Converts secrets between clear text and a marked, encrypted stored form; the marker alone
 * decides whether RevealSecret decrypts.
 */
#include "datainterface/secret.h"

#include <string_view>

#include "commonUtils/cryptoutil/aes.h"

namespace datainterface {

namespace {
constexpr std::string_view kEncryptedPrefix = "{AES-CBC}";
}

errorutil::Result<std::string> RevealSecret(const std::string& stored) {
  if (!std::string_view(stored).starts_with(kEncryptedPrefix)) return {stored, {}};
  return cryptoutil::AESDecryptString(stored.substr(kEncryptedPrefix.size()), "");
}

errorutil::Result<std::string> ConcealSecret(std::string_view plain) {
  auto [cipher, err] = cryptoutil::AESEncryptString(plain, "");
  // Returning before the prefix is added keeps a failed encryption from yielding a bare marker
  // that looks like a stored secret.
  if (err) return {{}, err};
  return {std::string(kEncryptedPrefix) + cipher, {}};
}

}  // namespace datainterface
