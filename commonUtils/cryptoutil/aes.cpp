/*
 * Encrypts and decrypts short texts. Encryption pads the text, encrypts it under a new IV and
 * writes IV and cipher bytes as hexadecimal; decryption undoes these steps in reverse order. Both
 * settle the key text first, so a key problem is reported before the input is looked at. Padding
 * is added and checked here, with the cipher's own switched off, and this is what lets an empty
 * text become an IV alone. An error is returned with an empty value.
 */
#include "commonUtils/cryptoutil/aes.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "commonUtils/cryptoutil/aes_internal.h"
#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/cryptoutil/sha256.h"
#include "logger/logger.h"

namespace cryptoutil {
namespace {

constexpr size_t kBlockSize = 16;

// The derived key is wiped from memory when it goes.
class CipherKey {
 public:
  // Sha256 gives the 32 raw bytes that AES-256 takes, so key text of any length will do. Data()
  // points into this object, which has to outlive the cipher call.
  explicit CipherKey(std::string_view keyText) : bytes_(Sha256(keyText)) {}
  ~CipherKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  CipherKey(const CipherKey&) = delete;
  CipherKey& operator=(const CipherKey&) = delete;
  const unsigned char* Data() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }

 private:
  std::string bytes_;
};

// The text of OpenSSL's oldest queued error, and the queue emptied.
std::string OpenSSLErrorText() {
  const unsigned long code = ERR_get_error();
  // The queue belongs to the thread; entries left in it could be reported as the cause of a later,
  // unrelated failure.
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Runs AES-256-CBC over whole blocks, without the cipher's own padding.
errorutil::Result<std::string> RunCipher(bool encrypt, const CipherKey& key, const unsigned char* iv,
                                         std::string_view input) {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The extra block is room OpenSSL may ask for while it works; the resize at the end cuts the
  // output to the bytes written.
  std::string output(input.size() + kBlockSize, '\0');
  int written = 0;
  int last = 0;
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  // The chain stops at the first step that fails. With padding off, the final step fails on a
  // partial block, so callers must pass whole ones: pad sees to that when encrypting, the length
  // check in decryptBuffer when decrypting.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.Data(), iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1) {
    return {{}, errorutil::Errorf("setting up the cipher", "{}", OpenSSLErrorText())};
  }
  output.resize(static_cast<size_t>(written + last));
  return {std::move(output), {}};
}

// PKCS#7 with a block of 16; the empty text stays empty.
std::string pad(std::string_view plain) {
  std::string padded(plain);
  if (plain.empty()) return padded;
  // Ranges from 1 to 16: 5 characters get 11 bytes of value 11, and 16 characters get a whole
  // extra block, so the last byte of a non-empty text is always a count.
  const size_t n = kBlockSize - plain.size() % kBlockSize;
  padded.append(n, static_cast<char>(n));
  return padded;
}

errorutil::Result<std::string> unpad(std::string data) {
  if (data.empty()) return {std::move(data), {}};
  const auto invalid = [] { return errorutil::Result<std::string>{{}, errorutil::Errorf("unpad", "Invalid padded text")}; };
  const size_t n = static_cast<unsigned char>(data.back());
  // A count of 0 or 17 is refused here without a log line. The size check keeps the subtraction
  // below from wrapping around.
  if (n < 1 || n > kBlockSize || n > data.size()) return invalid();
  for (size_t i = data.size() - n; i < data.size(); ++i) {
    if (static_cast<unsigned char>(data[i]) != n) {
      // Only a count in range whose bytes disagree is logged; every bad padding is an error.
      logger::E("unpad : Invalid padded text");
      return invalid();
    }
  }
  data.resize(data.size() - n);
  return {std::move(data), {}};
}

// IV followed by the cipher bytes.
errorutil::Result<std::string> encryptBuffer(std::string_view padded, std::string_view keyText) {
  constexpr std::string_view kPrefix = "encryptBuffer";
  unsigned char iv[kBlockSize];
  // A new IV for each call makes equal texts encrypt differently. It need not be secret and
  // travels in front of the cipher bytes.
  if (RAND_bytes(iv, sizeof iv) != 1) {
    return {{}, errorutil::Errorf(kPrefix, "drawing the random bytes: {}", OpenSSLErrorText())};
  }
  const CipherKey key(keyText);
  auto [cipher, err] = RunCipher(true, key, iv, padded);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  return {std::string(reinterpret_cast<const char*>(iv), sizeof iv) + cipher, {}};
}

errorutil::Result<std::string> decryptBuffer(std::string_view data, std::string_view keyText) {
  constexpr std::string_view kPrefix = "decryptBuffer";
  // Sixteen bytes are enough, because an IV alone stands for the empty text. Input of 12 bytes
  // fails here, and 20 bytes fail the block check below.
  if (data.size() < kBlockSize) {
    return {{}, errorutil::Errorf(kPrefix, "input too short to be an AES256 encrypted string")};
  }
  if (data.size() % kBlockSize != 0) {
    return {{}, errorutil::Errorf(kPrefix, "input is not a whole number of AES blocks")};
  }
  const CipherKey key(keyText);
  auto [plain, err] = RunCipher(false, key, reinterpret_cast<const unsigned char*>(data.data()),
                                data.substr(kBlockSize));
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  return {std::move(plain), {}};
}

// The caller's key text, or the device passphrase when it is empty.
errorutil::Result<std::string> KeyText(std::string_view keyText, const std::string& keyFile) {
  if (!keyText.empty()) return {std::string(keyText), {}};
  return detail::getAESKey(keyFile);
}

}  // namespace

namespace detail {

// For "token", 5 characters are padded to 16 bytes, the IV adds 16, and hexadecimal doubles the 32
// to 64 characters. An empty text gives 32.
errorutil::Result<std::string> EncryptString(std::string_view plainText, std::string_view keyText,
                                             const std::string& keyFile) {
  constexpr std::string_view kPrefix = "cryptoutil.AESEncryptString";
  auto [key, keyErr] = KeyText(keyText, keyFile);
  if (keyErr) return {{}, errorutil::Wrap(kPrefix, keyErr)};
  auto [cipher, err] = encryptBuffer(pad(plainText), key);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  return {HexEncode(cipher), {}};
}

errorutil::Result<std::string> DecryptString(std::string_view cipherText, std::string_view keyText,
                                             const std::string& keyFile) {
  constexpr std::string_view kPrefix = "cryptoutil.AESDecryptString";
  auto [key, keyErr] = KeyText(keyText, keyFile);
  if (keyErr) return {{}, errorutil::Wrap(kPrefix, keyErr)};
  auto [data, hexErr] = HexDecode(cipherText);
  if (hexErr) return {{}, errorutil::Errorf(kPrefix, "decoding the hexadecimal text: {}", hexErr)};
  auto [padded, err] = decryptBuffer(data, key);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  // The cipher step accepts any whole blocks, so a wrong key shows up only here, as padding that
  // does not fit.
  auto [plain, padErr] = unpad(std::move(padded));
  if (padErr) return {{}, errorutil::Wrap(kPrefix, padErr)};
  return {std::move(plain), {}};
}

}  // namespace detail

// The key path is settled even when the caller brings a key text, but the key file is then not
// read.
errorutil::Result<std::string> AESEncryptString(std::string_view plainText, std::string_view keyText) {
  return detail::EncryptString(plainText, keyText, DeviceKeyPath());
}

errorutil::Result<std::string> AESDecryptString(std::string_view cipherText, std::string_view keyText) {
  return detail::DecryptString(cipherText, keyText, DeviceKeyPath());
}

}  // namespace cryptoutil
