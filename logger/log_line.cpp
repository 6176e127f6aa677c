/*
 * Builds the text of a log entry from values the caller supplies; it reads no clock and keeps no
 * state.
 */
#include "logger/log_line.h"

#include <fmt/format.h>

namespace logger {

namespace {

char Letter(Level level) {
  switch (level) {
    case Level::E: return 'E';
    case Level::W: return 'W';
    case Level::I: return 'I';
    case Level::D: return 'D';
  }
  // Reached only by a value outside the four enumerators, such as a cast integer.
  return '?';
}

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  // The result is a view into `path`, not a copy.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FormatLine(Level level, const std::tm& localTime, std::string_view sourceFile,
                       uint_least32_t line, std::string_view message) {
  // tm_year counts from 1900 and tm_mon from 0.
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {} {}:{}: {}\n", localTime.tm_year + 1900,
                     localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                     localTime.tm_sec, Letter(level), BaseName(sourceFile), line, message);
}

}  // namespace logger
