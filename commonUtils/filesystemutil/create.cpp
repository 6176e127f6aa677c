#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/ownership.h"
#include "commonUtils/sysutil/safe_path.h"
#include "logger/trace.h"

namespace filesystemutil {
namespace {

constexpr std::string_view kCreateFile = "filesystemutil.CreateFile";
constexpr std::string_view kCreateDirectory = "filesystemutil.CreateDirectory";
constexpr std::string_view kWriteFile = "filesystemutil.WriteFile";

// Creates the file (truncates it with `overwrite`, else only a new one is made), then sets mode
// and owner through the open descriptor; no link anywhere in the path is followed. A new file is
// made with no more than `mode` allows, so nobody else can open it before its exact mode is set.
errorutil::Result<File> createFile(const std::string& path, bool overwrite, mode_t mode, FileOwner* owner) {
  auto [file, err] = sysutil::OpenFile(path, O_RDWR | O_CREAT | (overwrite ? O_TRUNC : O_EXCL), mode);
  if (err) return {{}, errorutil::Wrap("createfile", err)};
  if (fchmod(file.Fd(), mode) != 0) {
    logger::E("createFile: {}", errorutil::StepError("setting the mode of " + path, errno));
  }
  SetOwnershipOf(file.Fd(), path, owner);
  return {std::move(file), {}};
}

// The text before the last "/"; the root for an entry directly under it.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the last folder of `directory` inside its parent, opened without following links; a
// folder made here is given to `owner`, one made meanwhile by another task is left to it.
errorutil::Error MakeDirectory(const std::string& directory, mode_t mode, FileOwner* owner) {
  auto [entry, err] = sysutil::OpenParent(directory);
  if (!err) {
    auto [made, makeErr] = sysutil::MakeFolderAt(entry.folder, entry.name, mode);
    if (!makeErr && made.made) SetOwnershipOf(made.folder.Fd(), directory, owner);
    err = makeErr;
  }
  if (err) return errorutil::Errorf(kCreateDirectory, "making the directory: {}: {}", err, directory);
  return {};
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
  auto created = createFile(path, overwrite, mode, owner);
  // Made by someone else since it was looked for: left as it is, as if it had been there.
  if (created.err && !overwrite && Exists(path)) return {};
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
  return MakeDirectory(directory, mode, owner);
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
