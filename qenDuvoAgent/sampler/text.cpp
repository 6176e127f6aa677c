/*
 * Both functions search for the same six white space characters. Trimmed returns a view into the
 * caller's text, which must outlive it, while Words returns copies.
 */
#include "qenDuvoAgent/sampler/text.h"

namespace sampler {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

}  // namespace

std::string_view Trimmed(std::string_view text) {
  const size_t start = text.find_first_not_of(kWhiteSpace);
  // Once this check passes, the search from the back must find a character too.
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kWhiteSpace) - start + 1);
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t start = 0;
  while ((start = text.find_first_not_of(kWhiteSpace, start)) != std::string_view::npos) {
    // For a last word without white space after it end is npos, and substr stops at the end of the
    // text.
    const size_t end = text.find_first_of(kWhiteSpace, start);
    words.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end;
  }
  return words;
}

}  // namespace sampler
