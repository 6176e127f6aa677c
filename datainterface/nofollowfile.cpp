/*
 * Replaces a file by filling a new temporary beside it and renaming that over the final name; the
 * create, the rename and the clean-up all go through one open folder descriptor. The first error
 * skips the steps that follow, and a failed run ends by removing the temporary. The old file keeps
 * its content until the rename, which comes last.
 */
#include "datainterface/nofollowfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/safe_path.h"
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

errorutil::Error ReplaceFileNoFollow(const std::string& folder, const std::string& name,
                                     const std::string& content, mode_t mode) {
  const auto [directory, openErr] = sysutil::OpenFolder(folder);
  if (openErr) return openErr;

  const std::string temporary = TemporaryName(name);
  // O_EXCL: never opens anything that already stands under that name.
  auto [file, createErr] = sysutil::OpenFileAt(directory, temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (createErr) return createErr;

  errorutil::Error err = errorutil::Wrap("writing the file", sysutil::WriteAll(file.Fd(), content).err);
  // The file is created as 0600, so it stays private while it fills; fchmod then sets the exact
  // mode, which the umask does not reduce.
  if (!err && ::fchmod(file.Fd(), mode) != 0) err = errorutil::StepError("setting the file mode", errno);
  if (!err) filesystemutil::SetOwnershipOf(file.Fd(), folder + "/" + name, nullptr);
  // Closing before the rename lets an error reported at closing still keep the old file in place.
  if (!err) err = file.Close();
  if (!err && ::renameat(directory.Fd(), temporary.c_str(), directory.Fd(), name.c_str()) != 0) {
    err = errorutil::StepError("renaming the file", errno);
  }
  if (err) ::unlinkat(directory.Fd(), temporary.c_str(), 0);
  return err;
}

}  // namespace datainterface
