/*
 * Decides whether a script's output fits its declared response type. validateResult turns away
 * empty output and passes the rest to Check, which picks the reader for the type and wraps the
 * reader's error with the offending value; logging happens in one place, on the way back. Nothing
 * is trimmed, so "42\n" is no Integer.
 */
#include "qenDuvoAgent/sensor/validate.h"

#include <algorithm>
#include <array>

#include "commonUtils/errorutil/text.h"
#include "datainterface/number.h"
#include "logger/logger.h"

namespace sensor {
namespace {

constexpr std::string_view kPrefix = "validateResult";

errorutil::Error ParseBoolean(std::string_view text) {
  constexpr std::array<std::string_view, 12> kWords = {"1", "t", "T", "TRUE", "true", "True",
                                                       "0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kWords, text) != kWords.end()) return {};
  return errorutil::Errorf("parsing boolean", "{}: invalid syntax", errorutil::Quote(text));
}

// Type names are compared in their exact case: "integer" matches no branch and ends at the last
// line, just like "Float".
errorutil::Error Check(std::string_view output, std::string_view responseType) {
  if (responseType == "String") return {};
  if (responseType == "Integer") {
    if (auto err = datainterface::ParseInt32(output).err) {
      return errorutil::Errorf(kPrefix, "value: {}, reading the integer: {}", output, err);
    }
    return {};
  }
  if (responseType == "Boolean") {
    if (auto err = ParseBoolean(output)) return errorutil::Errorf(kPrefix, "value: {}, reading the boolean: {}", output, err);
    return {};
  }
  if (responseType == "DateTime") {
    if (!checkDateTime(output)) return errorutil::Errorf(kPrefix, "value: {}, checkDateTime failed", output);
    return {};
  }
  return errorutil::Errorf(kPrefix, "invalid response type: {}", responseType);
}

}  // namespace

errorutil::Error validateResult(std::string_view output, std::string_view responseType) {
  // Has to come before Check, which accepts any String without looking at it.
  if (output.empty()) return errorutil::Errorf(kPrefix, "empty result received");
  auto err = Check(output, responseType);
  if (err) logger::E("{}", err);
  return err;
}

}  // namespace sensor
