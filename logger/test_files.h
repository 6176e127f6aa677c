#pragma once
// Helpers for the logger's tests: folder listings and reading gzip files.

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace logger::testfiles {

// File names in `folder`, sorted (backup names sort in rotation order).
inline std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string Gunzip(const std::string& path) {
  std::string content;
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return content;
  char buffer[4096];
  for (int got; (got = gzread(gz, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(got));
  gzclose(gz);
  return content;
}

// `gzip -t` on the file: true when it is a whole, valid gzip stream.
inline bool GzipTestPasses(const std::string& path) {
  return std::system(("gzip -t '" + path + "'").c_str()) == 0;
}

// Everything `name`.log holds and its backups held: backups oldest first, compressed or not,
// then the current file.
inline std::string ReadLogAndBackups(const std::string& folder, const std::string& name) {
  std::string content;
  for (const std::string& file : ListFolder(folder)) {
    if (!file.starts_with(name + "-")) continue;
    const std::string path = folder + "/" + file;
    content += file.ends_with(".gz") ? Gunzip(path) : qentest::ReadFile(path);
  }
  return content + qentest::ReadFile(folder + "/" + name + ".log");
}

}  // namespace logger::testfiles
