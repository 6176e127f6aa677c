#include "datainterface/nofollowfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/file.h"
#include "commonUtils/filesystemutil/ownership.h"

namespace datainterface {
namespace {

using sysutil::File;

errorutil::Error WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorutil::StepError("writing the file", errno);
    done += static_cast<size_t>(n);
  }
  return {};
}

// A name for the temporary file that no other writer of this process or another one uses.
std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return fmt::format(".{}.{}.{}.tmp", name, ::getpid(), counter.fetch_add(1));
}

}  // namespace

errorutil::Result<std::string> ReadFileNoFollow(const std::string& path) {
  const File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return {{}, errorutil::StepError("opening the file", errno)};
  struct stat status {};
  if (::fstat(file.Fd(), &status) != 0) return {{}, errorutil::StepError("reading the file status", errno)};
  if (!S_ISREG(status.st_mode))
    return {{}, errorutil::Errorf("opening the file", "{} is not a regular file", path)};
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.Fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, errorutil::StepError("reading the file", errno)};
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return {std::move(content), {}};
}

errorutil::Error ReplaceFileNoFollow(const std::string& folder, const std::string& name,
                                     const std::string& content, mode_t mode) {
  const File directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) return errorutil::StepError("opening the folder", errno);

  const std::string temporary = TemporaryName(name);
  // O_EXCL with O_NOFOLLOW: never opens anything that already stands under that name.
  File file(::openat(directory.Fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600));
  if (!file) return errorutil::StepError("creating the file", errno);

  errorutil::Error err = WriteAll(file.Fd(), content);
  if (!err && ::fchmod(file.Fd(), mode) != 0) err = errorutil::StepError("setting the file mode", errno);
  if (!err) filesystemutil::SetOwnershipOf(file.Fd(), folder + "/" + name, nullptr);
  if (!err) err = file.Close();
  if (!err && ::renameat(directory.Fd(), temporary.c_str(), directory.Fd(), name.c_str()) != 0) {
    err = errorutil::StepError("renaming the file", errno);
  }
  if (err) ::unlinkat(directory.Fd(), temporary.c_str(), 0);
  return err;
}

}  // namespace datainterface
