#pragma once
// White space in the output of the tools and files that the sample kinds read.

#include <string>
#include <string_view>
#include <vector>

namespace sampler {

// The text without white space at either end.
std::string_view Trimmed(std::string_view text);

// The text split at runs of white space, without empty words.
std::vector<std::string> Words(std::string_view text);

}  // namespace sampler
