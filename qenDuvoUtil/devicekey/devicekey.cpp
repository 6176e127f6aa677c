#include "qenDuvoUtil/devicekey/devicekey.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "commonUtils/cryptoutil/aes.h"
#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/cryptoutil/sha256.h"
#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/ownership.h"
#include "commonUtils/sysutil/safe_path.h"
#include "logger/logger.h"

namespace cryptoutil {
namespace {

std::mutex keyFileLock;

constexpr size_t kRandomBytes = 32;

errorutil::Result<std::string> randomBytes(size_t count) {
  std::string bytes(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    const ssize_t n = getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, errorutil::StepError("drawing random bytes", errno)};
    filled += static_cast<size_t>(n);
  }
  return {std::move(bytes), {}};
}

// The flag is changed through a descriptor of the file itself: the key's folder belongs to
// the service account, which could swap the name for a link to a file of root's between
// creating the key and a path-based change.
errorutil::Error setImmutableFlagOf(int fd, bool set) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return errorutil::StepError("reading the file status", errno);
  if (!S_ISREG(info.st_mode)) return errorutil::Error("not a regular file");
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return errorutil::StepError("reading the file flags", errno);
  flags = set ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) return errorutil::StepError("setting the file flags", errno);
  return {};
}

}  // namespace

errorutil::Error setImmutableFlag(const std::string& path, bool set) {
  const filesystemutil::File file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  errorutil::Error err = file ? setImmutableFlagOf(file.Fd(), set) : errorutil::StepError("opening the file", errno);
  if (err) {
    err = errorutil::Wrap("setImmutableFlag", err);
    logger::W("{}", err);
  }
  return err;
}

errorutil::Error storeAESKey(const std::string& path, std::string_view key) {
  constexpr std::string_view kPrefix = "storeAESKey";
  if (key.empty()) return errorutil::ErrEmptyArguments;
  // Only the key's own folder is made, for the service account: the home above it is the
  // installation's, and root runs programs from there.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.has_parent_path() && !filesystemutil::Exists(folder.parent_path())) {
    return errorutil::Errorf(kPrefix, "the folder {} does not exist", folder.parent_path().string());
  }
  if (!folder.empty()) {
    if (auto err = filesystemutil::CreateDirectory(folder, true, 0700)) return errorutil::Wrap(kPrefix, err);
  }
  // Exclusive creation: a key that another process made meanwhile is never overwritten.
  filesystemutil::File file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file && errno == EEXIST) {
    logger::D("GenerateAESKey: aes key already present");
    return {};
  }
  if (!file) return errorutil::Wrap(kPrefix, errorutil::StepError("creating the key file", errno));
  if (fchmod(file.Fd(), 0600) != 0) {
    logger::E("{}: {}", kPrefix, errorutil::StepError("setting the key file mode", errno));
  }
  filesystemutil::SetOwnershipOf(file.Fd(), path, nullptr);
  if (auto writeErr = sysutil::WriteAll(file.Fd(), key).err) {
    // A partial key would be kept for good; without a file the next run makes a whole one.
    unlink(path.c_str());
    return errorutil::Errorf(kPrefix, "writing the key file: {}", writeErr);
  }
  if (auto flagErr = setImmutableFlagOf(file.Fd(), true)) {
    const auto failure = errorutil::Wrap("setImmutableFlag", flagErr);
    logger::W("{}", failure);
    logger::E("{}: {}", kPrefix, failure);
  }
  return {};
}

errorutil::Error GenerateAESKey() {
  const std::lock_guard lock(keyFileLock);
  const std::string& path = DeviceKeyPath();
  if (filesystemutil::Exists(path)) {
    logger::D("GenerateAESKey: aes key already present");
    return {};
  }
  auto [bytes, err] = randomBytes(kRandomBytes);
  if (err) return errorutil::Wrap("GenerateAESKey", err);
  return storeAESKey(path, HexEncode(Sha256(bytes)));
}

errorutil::Error ClearAESKey() {
  const std::lock_guard lock(keyFileLock);
  const std::string& path = DeviceKeyPath();
  if (!filesystemutil::Exists(path)) {
    logger::D("ClearAESKey: aes key not present");
    return {};
  }
  if (auto err = setImmutableFlag(path, false)) logger::E("ClearAESKey: {}", err);
  // The key's folder is the service account's: the name is removed, never followed.
  return sysutil::RemoveEntry(path);
}

}  // namespace cryptoutil
