/*
 * Opens folders relative to an already open parent and collects their entry names, so that a
 * recursive walk need not resolve a full path again.
 */
#include "commonUtils/filesystemutil/listing.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "commonUtils/sysutil/file.h"

namespace filesystemutil {

Directory OpenDirectoryAt(int parent, const char* name) {
  sysutil::File folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return nullptr;
  Directory dir(fdopendir(folder.Fd()));
  if (dir) (void)folder.Release();  // the listing owns it now
  return dir;
}

int ReadNames(DIR* dir, std::vector<std::string>& names) {
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) return errno;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
}

}  // namespace filesystemutil
