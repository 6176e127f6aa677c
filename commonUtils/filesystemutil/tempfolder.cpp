/*
 * Creates a scratch directory with mkdtemp and ties its life to an object that holds its path.
 * Make picks the parent and leaves the rest to MakeIn. A non-empty path_ means that the object
 * owns a directory, so a move empties the source's path and Remove does nothing on an empty one.
 */
#include "commonUtils/filesystemutil/tempfolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "logger/logger.h"

namespace filesystemutil {

errorutil::Result<TempFolder> TempFolder::Make(const std::string& prefix) {
  const char* root = std::getenv("TMPDIR");
  return MakeIn(root != nullptr && *root != '\0' ? std::string(root) : "/tmp", prefix);
}

errorutil::Result<TempFolder> TempFolder::MakeIn(const std::string& parent, const std::string& prefix) {
  // An unset directory is no parent: the folder would land in "/".
  if (parent.empty()) return {{}, errorutil::Errorf("TempFolder", "no folder to make {} in", prefix)};
  // mkdtemp replaces the six X's in place, so on success this string is the folder's path.
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {{}, errorutil::StepError("making the folder", errno)};
  return {TempFolder(std::move(pattern)), {}};
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes first; once its path is overwritten nothing would remove it.
    Remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempFolder::~TempFolder() { Remove(); }

void TempFolder::Remove() {
  if (path_.empty()) return;
  // Failures are only logged, as this runs from the destructor and the noexcept move assignment.
  if (auto err = RemoveAll(path_)) logger::W("TempFolder: {}", err);
  if (rmdir(path_.c_str()) != 0) logger::W("TempFolder: {}", errorutil::StepError("removing the folder", errno));
  path_.clear();
}

}  // namespace filesystemutil
