#pragma once
// Listing folders through descriptors, never through a link: for walks below folders that
// another account may write.

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

namespace filesystemutil {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirCloser>;

// The folder `name` in `parent` for listing, never through a link; null and errno on failure.
Directory OpenDirectoryAt(int parent, const char* name);

// Every name in the folder but "." and ".."; the error number of a failed read, else 0.
int ReadNames(DIR* dir, std::vector<std::string>& names);

}  // namespace filesystemutil
