/*
 * Normalises paths purely as text. CleanPath splits at slashes and keeps a stack of parts that
 * ".." pops, then joins what is left; JoinPath glues its elements together and leaves doubled
 * slashes to CleanPath.
 */
#include "commonUtils/errorutil/path.h"

#include <vector>

namespace errorutil {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t backtrack = 0;  // leading ".." parts of a relative path that cannot be folded
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // skipped
    } else if (part == "..") {
      // Parts up to backtrack are kept ".." entries and must not be popped: "../../x" keeps both.
      // At the root, a surplus ".." is dropped.
      if (parts.size() > backtrack) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++backtrack;
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined.append(element);
  }
  // Returned before cleaning, since CleanPath would turn "" into ".".
  return joined.empty() ? joined : CleanPath(joined);
}

}  // namespace errorutil
