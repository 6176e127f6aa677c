/*
 * Temporary folders last as long as their object; files are read and written whole, as raw bytes.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace qentest {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so this string ends up holding the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "qentest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, a failed removal does not throw from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as empty.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace qentest
