#include "logger/gzip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/file.h"

namespace logger {

namespace {

errorutil::Error StepError(std::string_view step, const std::string& path) {
  return errorutil::Errorf("GzipFile", "{} {}: {}", step, path, errorutil::SystemErrorText(errno));
}

// Copies everything readable from `in` into the gzip stream on `out` (which it takes over).
errorutil::Error Compress(int in, int out, const std::string& target) {
  gzFile gz = gzdopen(out, "wb");
  if (gz == nullptr) {
    close(out);
    return errorutil::Errorf("GzipFile", "start compression {}", target);
  }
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

errorutil::Error GzipFile(const std::string& source) {
  const std::string target = source + ".gz";
  sysutil::File in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.Fd() < 0) return StepError("open", source);
  struct stat status {};
  if (fstat(in.Fd(), &status) != 0) return StepError("stat", source);
  if (!S_ISREG(status.st_mode)) return errorutil::Errorf("GzipFile", "{} is not a regular file", source);

  const mode_t mode = status.st_mode & 07777;
  sysutil::File out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.Fd() < 0) return StepError("create", target);
  // Same mode and owner as the backup it replaces; an owner we may not give stays ours.
  if (fchmod(out.Fd(), mode) != 0) {
    const errorutil::Error err = StepError("chmod", target);
    unlink(target.c_str());
    return err;
  }
  if (fchown(out.Fd(), status.st_uid, status.st_gid) != 0) {
    // Not root: the compressed copy keeps this process's owner.
  }
  if (errorutil::Error err = Compress(in.Fd(), out.Release(), target)) {
    unlink(target.c_str());
    return err;
  }
  if (unlink(source.c_str()) != 0) return StepError("remove", source);
  return {};
}

}  // namespace logger
