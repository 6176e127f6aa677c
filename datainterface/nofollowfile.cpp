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
  auto read = sysutil::ReadAll(file.Fd());
  if (read.err) read.err = errorutil::Wrap("reading the file", read.err);
  return read;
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

  errorutil::Error err = errorutil::Wrap("writing the file", sysutil::WriteAll(file.Fd(), content).err);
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
