/*
 * Builds the failure text piece by piece; outputs go in as they came, so their own newlines stay
 * in it.
 */
#include "qenDuvoAgent/application/runfailure.h"

#include <fmt/format.h>

namespace application {

std::string RunFailure(const processutil::RunResult& result) {
  std::string text = fmt::format("error: {}", result.err);
  if (!result.out.empty()) text += fmt::format(", out: {}", result.out);
  if (!result.errOut.empty()) text += fmt::format(", errOut: {}", result.errOut);
  return text;
}

}  // namespace application
