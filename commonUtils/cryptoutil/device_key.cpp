#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/cryptoutil/aes.h"
#include "commonUtils/cryptoutil/aes_internal.h"
#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/cryptoutil/sha256.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/file.h"
#include "commonUtils/sysutil/safe_path.h"
#include "commonUtils/filesystemutil/filesystemutil.h"

namespace cryptoutil {
namespace {

constexpr size_t kKeyFileSize = 64;

// Reads at most one byte more than a key holds, so an oversized file is told without reading it
// whole. The key's folder belongs to the service account and root reads it in raised work: a
// link or anything but a regular file there is refused, without blocking on a FIFO.
errorutil::Result<std::string> ReadKeyFile(const std::string& path) {
  auto [file, err] = sysutil::OpenFile(path, O_RDONLY);
  if (err) return {{}, err};
  std::string content(kKeyFileSize + 1, '\0');
  size_t size = 0;
  while (size < content.size()) {
    const ssize_t n = read(file.Fd(), content.data() + size, content.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, errorutil::StepError("reading the key file", errno)};
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  content.resize(size);
  return {std::move(content), {}};
}

}  // namespace

const std::string& DeviceKeyPath() {
  static const std::string path = errorutil::JoinPath({configutil::HomeDirectory(), ".aes_keys/aes_key.bin"});
  return path;
}

namespace detail {

std::string getKeySalt() {
  // Fixed for good: what one version or program stores, every other one must read.
  static constexpr std::array<uint8_t, 4> kA = {0x3d, 0x91, 0x6c, 0x0e};
  static constexpr std::array<uint8_t, 4> kB = {0xa7, 0x52, 0xf4, 0x28};
  static constexpr std::array<uint8_t, 4> kC = {0x19, 0xbe, 0x83, 0x47};
  static constexpr std::array<uint8_t, 4> kD = {0xd0, 0x6a, 0x35, 0xcb};
  std::string salt;
  for (const auto* part : {&kC, &kA, &kD, &kB}) {
    for (const uint8_t byte : *part) salt += static_cast<char>(byte ^ 0x5a);
  }
  return HexEncode(Sha256(salt));
}

errorutil::Result<std::string> xorBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return {{}, errorutil::Errorf("xorBytes", "input slices must have the same length")};
  std::string out(a.size(), '\0');
  for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
  return {std::move(out), {}};
}

errorutil::Result<std::string> getAESKey(const std::string& keyFile) {
  constexpr std::string_view kPrefix = "getAESKey";
  if (!filesystemutil::Exists(keyFile)) return {{}, errorutil::Errorf(kPrefix, "failed to find aes encryption key")};
  auto [key, err] = ReadKeyFile(keyFile);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  if (key.size() != kKeyFileSize) return {{}, errorutil::Errorf(kPrefix, "invalid key size")};
  auto [mixed, xorErr] = xorBytes(key, getKeySalt());
  if (xorErr) return {{}, errorutil::Wrap(kPrefix, xorErr)};
  return {HexEncode(Sha256(mixed)), {}};
}

}  // namespace detail
}  // namespace cryptoutil
