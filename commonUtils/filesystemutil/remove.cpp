#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/listing.h"
#include "commonUtils/sysutil/safe_path.h"

namespace filesystemutil {
namespace {

constexpr std::string_view kRemoveAll = "filesystemutil.RemoveAll";
constexpr std::string_view kRemoveFolder = "filesystemutil.RemoveFolder";

// Removes `name` inside the folder open as `parent`, and everything below it. All work goes
// through descriptors relative to the parent and links are never followed, so swapping a
// folder for a link while this runs cannot redirect the removal elsewhere. Returns an errno.
int RemoveEntry(int parent, const char* name) {
  if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR) return errno;
  const Directory dir = OpenDirectoryAt(parent, name);
  if (!dir) return errno;
  std::vector<std::string> names;
  if (const int error = ReadNames(dir.get(), names)) return error;
  for (const std::string& child : names) {
    if (const int error = RemoveEntry(dirfd(dir.get()), child.c_str())) return error;
  }
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

}  // namespace

errorutil::Error RemoveAll(const std::string& directory) {
  if (!Exists(directory)) return {};
  // The folder itself is never a link: emptying a link's target is never what was asked.
  auto [entry, openErr] = sysutil::OpenParent(directory);
  if (openErr) return errorutil::Errorf(kRemoveAll, "opening the directory: {}", openErr);
  Directory dir = OpenDirectoryAt(entry.folder.Fd(), entry.name.c_str());
  if (!dir) return errorutil::Wrap(kRemoveAll, errorutil::StepError("opening the directory", errno));

  errorutil::Error err;
  std::vector<std::string> names;
  if (const int error = ReadNames(dir.get(), names)) {
    err = errorutil::StepError("reading the entry names", error);
  }
  for (size_t i = 0; !err && i < names.size(); ++i) {
    if (const int error = RemoveEntry(dirfd(dir.get()), names[i].c_str())) {
      err = errorutil::Errorf("removing the entry", "{}: {}", names[i], errorutil::SystemErrorText(error));
    }
  }
  if (closedir(dir.release()) != 0 && !err) err = errorutil::StepError("closing the file", errno);
  return errorutil::Wrap(kRemoveAll, err);
}

errorutil::Error RemoveFolder(const std::string& path) {
  auto [entry, openErr] = sysutil::OpenParent(path);
  if (openErr) {
    // Nothing to remove where the way to it is already gone.
    if (!Exists(path)) return {};
    return errorutil::Wrap(kRemoveFolder, openErr);
  }
  if (const int error = RemoveEntry(entry.folder.Fd(), entry.name.c_str())) {
    return errorutil::Wrap(kRemoveFolder, errorutil::StepError("removing " + path, error));
  }
  return {};
}

}  // namespace filesystemutil
