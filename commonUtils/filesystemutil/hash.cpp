/*
 * Computes the SHA-256 of a file's content and returns it as upper-case hex. The file is fed to
 * the digest in pieces, so memory use does not grow with its size.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/filesystemutil.h"

namespace filesystemutil {

errorutil::Result<std::string> FileHash(const std::string& path) {
  constexpr std::string_view kPrefix = "filesystemutil.FileHash";
  if (path.empty()) return {{}, errorutil::Errorf(kPrefix, "empty argument")};
  const File file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {{}, errorutil::Wrap(kPrefix, errorutil::StepError("opening the file", errno))};

  // The deleter frees the context on the early error returns as well.
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return {{}, errorutil::Errorf(kPrefix, "setting up the digest: out of memory")};
  }
  std::array<unsigned char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t n = read(file.Fd(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before any byte was read; nothing is lost, so the read is simply
      // repeated.
      if (errno == EINTR) continue;
      return {{}, errorutil::Wrap(kPrefix, errorutil::StepError("reading the file", errno))};
    }
    EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest.get(), sum.data(), &size);

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(size * 2);
  // High half first: the byte 0xBA gives 11 and then 10, so "BA". The 32 bytes of a SHA-256 become
  // 64 characters.
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[sum[i] >> 4];
    hex += kHex[sum[i] & 0x0f];
  }
  return {std::move(hex), {}};
}

}  // namespace filesystemutil
