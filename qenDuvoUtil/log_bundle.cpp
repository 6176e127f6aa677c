#include "qenDuvoUtil/log_bundle.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/copy.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/ownership.h"
#include "commonUtils/filesystemutil/tempfolder.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/paths.h"
#include "logger/logger.h"

namespace qenduvoutil {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kArchiveMode = 0644;

// The local time as fourteen digits, year first.
std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

errorutil::Error ZipFailure(std::string_view step, zip_t* archive) {
  return errorutil::Errorf("zipSource", "{}: {}", step, zip_strerror(archive));
}

// Adds the entry `name` for the path: a folder entry, or the file's deflated content; both
// keep the path's time and mode.
errorutil::Error AddEntry(zip_t* archive, const fs::path& path, const std::string& name) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return errorutil::Wrap("zipSource", errorutil::StepError("making the entry header", errno));
  }
  zip_int64_t index = -1;
  if (S_ISDIR(status.st_mode)) {
    index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
    if (source == nullptr) return ZipFailure("opening the file", archive);
    index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) zip_source_free(source);
  }
  if (index < 0) return ZipFailure("writing the header", archive);
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_mtime(archive, entry, status.st_mtime, 0) != 0 ||
      zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(status.st_mode) << 16) != 0) {
    return ZipFailure("making the entry header", archive);
  }
  return {};
}

// The tree below `folder`, depth first in name order; `prefix` is the folder's entry name.
errorutil::Error AddTree(zip_t* archive, const fs::path& folder, const std::string& prefix) {
  std::error_code err;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(folder, err), end; !err && it != end; it.increment(err)) {
    children.push_back(it->path());
  }
  if (err) return errorutil::Errorf("zipSource", "walking the tree: {}", err.message());
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    const bool isFolder = fs::is_directory(fs::symlink_status(child, err));
    const std::string name = prefix + child.filename().string() + (isFolder ? "/" : "");
    if (auto addErr = AddEntry(archive, child, name)) return addErr;
    if (isFolder) {
      if (auto treeErr = AddTree(archive, child, name)) return treeErr;
    }
  }
  return {};
}

// Six characters from the system's random source, so nobody can plant the name beforehand.
std::string RandomSuffix() {
  static constexpr std::string_view kCharacters = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  // Six bytes come whole; without a random source the suffix is fixed and soon taken.
  while (getrandom(bytes, sizeof bytes, 0) < 0 && errno == EINTR) {
  }
  std::string suffix;
  for (const unsigned char byte : bytes) suffix += kCharacters[byte % kCharacters.size()];
  return suffix;
}

struct Archive {
  std::string path;
  sysutil::File file;
};

// A new, empty archive file in `folder`, made only where nothing was: another run's archive of
// the same second, or a file or link that someone planted at the name, is never opened. The
// name is `stem` and ".zip" when that is free, else the stem takes a random suffix.
errorutil::Result<Archive> CreateArchive(const std::string& folder, const std::string& stem) {
  constexpr int kAttempts = 100;
  auto [opened, err] = sysutil::OpenFolder(folder);
  if (err) return {{}, errorutil::Wrap("zipSource", err)};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = stem + (attempt == 0 ? "" : "-" + RandomSuffix()) + ".zip";
    auto [file, createErr] = sysutil::OpenFileAt(opened, name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (!createErr) return {{errorutil::JoinPath({folder, name}), std::move(file)}, {}};
    struct stat taken {};
    if (fstatat(opened.Fd(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0) {
      return {{}, errorutil::Wrap("zipSource", createErr)};
    }
  }
  return {{}, errorutil::Errorf("zipSource", "creating the file: no free name in {}", folder)};
}

// Gives the finished archive to the service account, readable by all. A second name for the
// file would be handed over along with it, so a file with more than one link is refused.
void HandOver(const Archive& archive) {
  struct stat status {};
  if (fstat(archive.file.Fd(), &status) != 0) {
    logger::E("collectDuvoLogs: {}", errorutil::StepError("reading the file status", errno));
    return;
  }
  if (status.st_nlink != 1) {
    logger::E("collectDuvoLogs: {} has {} links, left as it is", archive.path, status.st_nlink);
    return;
  }
  filesystemutil::SetOwnershipOf(archive.file.Fd(), archive.path, nullptr);
  if (fchmod(archive.file.Fd(), kArchiveMode) != 0) {
    logger::E("collectDuvoLogs: {}", errorutil::StepError("changing the mode", errno));
  }
}

errorutil::Error CopyInto(const std::string& path, const sysutil::File& archive) {
  auto [packed, err] = sysutil::OpenFile(path, O_RDONLY);
  if (err) return errorutil::Wrap("zipSource", err);
  for (;;) {
    const ssize_t sent = sendfile(archive.Fd(), packed.Fd(), nullptr, 1 << 20);
    if (sent == 0) return {};
    if (sent < 0 && errno != EINTR) return errorutil::Wrap("zipSource", errorutil::StepError("writing the archive", errno));
  }
}

}  // namespace

errorutil::Error zipSource(const std::string& source, const sysutil::File& archive) {
  if (source.empty() || !archive) return errorutil::ErrEmptyArguments;
  // libzip writes through a path of its own choosing: a private scratch folder holds it.
  auto [scratch, scratchErr] = filesystemutil::TempFolder::Make("duvo_zip_");
  if (scratchErr) return errorutil::Wrap("zipSource", scratchErr);
  const std::string packed = scratch.Path() + "/logs.zip";
  int openErr = 0;
  Zip zip(zip_open(packed.c_str(), ZIP_CREATE | ZIP_EXCL, &openErr));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, openErr);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return errorutil::Errorf("zipSource", "creating the file: {}", reason);
  }
  if (auto err = AddEntry(zip.get(), source, "./")) return err;
  if (auto err = AddTree(zip.get(), source, "")) return err;
  if (zip_close(zip.get()) != 0) return ZipFailure("writing the archive", zip.get());
  (void)zip.release();  // closed
  return CopyInto(packed, archive);
}

errorutil::Result<std::string> collectDuvoLogs(const std::string& destination) {
  const std::string folder = destination.empty() ? "/tmp" : destination;
  if (!filesystemutil::Exists(folder)) {
    return {{}, errorutil::Errorf("collectDuvoLogs", "destination path {} doesn't exist", folder)};
  }
  const std::string archiveStem = "qen-duvo-" + Timestamp();
  const std::string logFolder = datainterface::GetLogDir();

  auto [staging, stagingErr] = filesystemutil::TempFolder::Make("duvo_logs_" + Timestamp());
  if (stagingErr) return {{}, errorutil::Wrap("collectDuvoLogs", stagingErr)};
  if (filesystemutil::Exists(logFolder)) {
    if (auto err = filesystemutil::CopyDir(logFolder, staging.Path() + "/qen-duvo")) {
      logger::E("collectDuvoLogs: {}", err);
      return {{}, errorutil::Errorf("collectDuvoLogs", "failed to copy qenduvo logs")};
    }
  }
  if (filesystemutil::Exists(kTandroLogFolder)) {
    if (auto err = filesystemutil::CopyDir(kTandroLogFolder, staging.Path() + "/qen-tandro")) {
      return {{}, errorutil::Errorf("collectDuvoLogs", "failed to copy tandro logs, {}", err)};
    }
  }

  auto [archive, zipErr] = CreateArchive(folder, archiveStem);
  if (!zipErr) zipErr = zipSource(staging.Path() + "/", archive.file);
  if (zipErr) logger::E("collectDuvoLogs: failed to zip logs, error {}", zipErr);
  if (archive.file) HandOver(archive);
  return {archive.path, zipErr};
}

}  // namespace qenduvoutil
