#pragma once
// Lexical path handling with the rules of slash-separated paths: no file system access.

#include <initializer_list>
#include <string>
#include <string_view>

namespace errorutil {

// Shortest equivalent path: repeated and trailing slashes dropped, "." removed, ".." folded
// into its parent ("/.." is "/"); the empty path is ".".
std::string CleanPath(std::string_view path);

// The non-empty elements joined with "/" and cleaned; all elements empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> elements);

}  // namespace errorutil
