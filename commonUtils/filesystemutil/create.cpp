#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/ownership.h"
#include "logger/trace.h"

namespace filesystemutil {
namespace {

constexpr std::string_view kCreateFile = "filesystemutil.CreateFile";
constexpr std::string_view kCreateDirectory = "filesystemutil.CreateDirectory";
constexpr std::string_view kWriteFile = "filesystemutil.WriteFile";

// The text before the last "/"; the root for an entry directly under it.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates or truncates the file, then sets mode and owner through the open descriptor, so a
// link planted at the path is never followed. A new file is made with no more than `mode`
// allows, so nobody else can open it before its exact mode is set.
errorutil::Result<File> createFile(const std::string& path, mode_t mode, FileOwner* owner) {
  File file(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return {{}, errorutil::Wrap("createfile", errorutil::StepError("creating the file", errno))};
  if (fchmod(file.Fd(), mode) != 0) {
    logger::E("createFile: {}", errorutil::StepError("setting the mode of " + path, errno));
  }
  SetOwnershipOf(file.Fd(), path, owner);
  return {std::move(file), {}};
}

void SetDirectoryOwnership(const std::string& path, FileOwner* owner) {
  const File directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) {
    logger::E("SetOwnership: {}", errorutil::StepError("opening " + path, errno));
    return;
  }
  SetOwnershipOf(directory.Fd(), path, owner);
}

}  // namespace

errorutil::Result<File> CreateFile(const std::string& path, bool overwrite, bool createParents,
                                   mode_t mode, FileOwner* owner) {
  const logger::Trace trace(kCreateFile);
  if (path.empty()) return {{}, errorutil::Errorf(kCreateFile, "empty file path provided")};
  if (Exists(path)) {
    logger::D("{}: file {} exists already", kCreateFile, path);
    if (!overwrite) return {};
  } else if (const errorutil::Error err = CreateDirectory(ParentOf(path), createParents, 0700, owner)) {
    return {{}, errorutil::Wrap(kCreateFile, err)};
  }
  auto created = createFile(path, mode, owner);
  created.err = errorutil::Wrap(kCreateFile, created.err);
  return created;
}

errorutil::Error CreateDirectory(const std::string& path, bool createParents, mode_t mode,
                                 FileOwner* owner) {
  const logger::Trace trace(kCreateDirectory);
  if (path.empty()) return errorutil::Errorf(kCreateDirectory, "empty directory path provided");
  if (Exists(path)) {
    logger::D("{}: folder: {} exists already", kCreateDirectory, path);
    return {};
  }
  if (!createParents) {
    return errorutil::Errorf(kCreateDirectory, "parent directory doesn't exist for folder: {}", path);
  }
  std::string directory = path;
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  const std::string parent = ParentOf(directory);
  if (!Exists(parent)) {
    if (const errorutil::Error err = CreateDirectory(parent, createParents, mode, owner)) {
      return errorutil::Errorf(kCreateDirectory, "failed to create folder: {}, error: {}", parent, err);
    }
  }
  if (mkdir(directory.c_str(), mode) != 0) {
    const int error = errno;
    // Another task made it meanwhile: it is there, and that task gives it its owner.
    if (error == EEXIST && IsDirectory(directory)) return {};
    return errorutil::Errorf(kCreateDirectory, "making the directory: {}: {}",
                             errorutil::SystemErrorText(error), directory);
  }
  SetDirectoryOwnership(directory, owner);
  return {};
}

errorutil::Result<int64_t> WriteFile(const std::string& path, std::string_view data) {
  const logger::Trace trace(kWriteFile);
  if (path.empty()) return {0, errorutil::Errorf(kWriteFile, "empty file path provided")};
  auto [file, err] = CreateFile(path, true, true, 0600);
  if (err) return {0, errorutil::Wrap(kWriteFile, err)};

  const auto [written, copyErr] = sysutil::WriteAll(file.Fd(), data);
  if (copyErr) err = errorutil::Wrap("copying the data", copyErr);
  if (!err && written == 0) err = errorutil::Errorf("copying the data", "bytes written = 0");
  if (const errorutil::Error closed = file.Close(); closed && !err) err = closed;
  return {written, errorutil::Wrap(kWriteFile, err)};
}

}  // namespace filesystemutil
