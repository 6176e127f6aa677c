#include "logger/gzip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/safe_path.h"

namespace logger {

namespace {

errorutil::Error StepError(std::string_view step, const std::string& name) {
  return errorutil::Errorf("GzipFile", "{} {}: {}", step, name, errorutil::SystemErrorText(errno));
}

// Copies everything readable from `in` into the gzip stream on `out`, which it takes over.
errorutil::Error Compress(int in, sysutil::File out, const std::string& target) {
  gzFile gz = gzdopen(out.Fd(), "wb");
  if (gz == nullptr) return errorutil::Errorf("GzipFile", "start compression {}", target);
  (void)out.Release();  // gzclose closes it
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      gzclose(gz);
      return StepError("read", target);
    }
    if (got == 0) break;
    if (gzwrite(gz, buffer.data(), static_cast<unsigned>(got)) != static_cast<int>(got)) {
      gzclose(gz);
      return errorutil::Errorf("GzipFile", "write {}: compression failed", target);
    }
  }
  if (gzclose(gz) != Z_OK) return errorutil::Errorf("GzipFile", "close {}: compression failed", target);
  return {};
}

}  // namespace

errorutil::Error GzipFile(const sysutil::File& folder, const std::string& name) {
  const std::string target = name + ".gz";
  auto [in, openErr] = sysutil::OpenFileAt(folder, name, O_RDONLY);
  if (openErr) return errorutil::Wrap("GzipFile", openErr);
  struct stat status {};
  if (fstat(in.Fd(), &status) != 0) return StepError("stat", name);

  // The plain backup is only removed once its ".gz" is whole, so one found beside it is a
  // leftover: it goes, and the new one is made where nothing stands.
  if (unlinkat(folder.Fd(), target.c_str(), 0) != 0 && errno != ENOENT) return StepError("remove", target);
  const mode_t mode = status.st_mode & 07777;
  auto [out, createErr] = sysutil::OpenFileAt(folder, target, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (createErr) return errorutil::Wrap("GzipFile", createErr);
  // Same mode and owner as the backup it replaces; an owner we may not give stays ours.
  if (fchmod(out.Fd(), mode) != 0) {
    const errorutil::Error err = StepError("chmod", target);
    unlinkat(folder.Fd(), target.c_str(), 0);
    return err;
  }
  if (fchown(out.Fd(), status.st_uid, status.st_gid) != 0) {
    // Not root: the compressed copy keeps this process's owner.
  }
  if (errorutil::Error err = Compress(in.Fd(), std::move(out), target)) {
    unlinkat(folder.Fd(), target.c_str(), 0);
    return err;
  }
  if (unlinkat(folder.Fd(), name.c_str(), 0) != 0) return StepError("remove", name);
  return {};
}

}  // namespace logger
