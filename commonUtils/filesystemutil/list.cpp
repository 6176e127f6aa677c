/*
 * Lists the entries of one folder whose names match a shell pattern, as sorted full paths. The
 * pattern is checked before the folder is read, so a malformed one is an error even where nothing
 * could match.
 */
#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <memory>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/filesystemutil/filesystemutil.h"

namespace filesystemutil {
namespace {

constexpr std::string_view kGetFileList = "filesystemutil.GetFileList";

// Rejects what the matcher would otherwise read literally: a trailing escape, an unclosed or
// empty character class.
bool WellFormed(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (++i == pattern.size()) return false;
    } else if (pattern[i] == '[') {
      // For "a[bc", `j` starts at 2 and runs to 4, the end, so the pattern is refused. For "[!a]*"
      // it skips the "!", stops at the bracket at 3, and the outer loop goes on with the "*".
      size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') return false;
      while (j < pattern.size() && pattern[j] != ']') {
        if (pattern[j] == '\\' && ++j == pattern.size()) return false;
        ++j;
      }
      if (j == pattern.size()) return false;
      i = j;
    }
  }
  return true;
}

}  // namespace

errorutil::Result<std::vector<std::string>> GetFileList(const std::string& directory,
                                                        const std::string& pattern) {
  if (directory.empty()) return {{}, errorutil::Errorf(kGetFileList, "empty directory")};
  if (!Exists(directory)) return {{}, errorutil::Errorf(kGetFileList, "invalid path {}", directory)};
  if (!WellFormed(pattern)) return {{}, errorutil::Errorf(kGetFileList, "syntax error in pattern")};

  std::vector<std::string> names;
  // A path that cannot be listed (a file, a refused folder) simply matches nothing.
  if (const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir); dir) {
    while (const dirent* entry = readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Without flags, a leading dot is matched like any other character and a backslash escapes,
      // as WellFormed assumes.
      if (fnmatch(pattern.c_str(), entry->d_name, 0) == 0) names.emplace_back(name);
    }
  }
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = errorutil::JoinPath({directory, name});
  return {std::move(names), {}};
}

}  // namespace filesystemutil
