/*
 * Tests for existence with stat, which follows links, so a dangling link counts as absent.
 */
#include "commonUtils/filesystemutil/filesystemutil.h"

#include <sys/stat.h>

#include <cerrno>

namespace filesystemutil {

bool Exists(const std::string& path) {
  if (path.empty()) return false;
  struct stat status {};
  return stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

}  // namespace filesystemutil
