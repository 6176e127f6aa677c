#pragma once
// A private scratch folder: made with mkdtemp (mode 0700, a name nobody can guess or plant
// beforehand) and removed with everything in it when its owner goes away.

#include <string>

#include "commonUtils/errorutil/error.h"

namespace filesystemutil {

class TempFolder {
 public:
  // A new folder in the temporary folder ($TMPDIR, else /tmp) named `prefix` followed by six
  // random characters. Failure: a step failure "making the folder".
  static errorutil::Result<TempFolder> Make(const std::string& prefix);
  // The same in `parent`, which must not be empty.
  static errorutil::Result<TempFolder> MakeIn(const std::string& parent, const std::string& prefix);

  TempFolder() = default;
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& Path() const { return path_; }

 private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  void Remove();
  std::string path_;
};

}  // namespace filesystemutil
