/*
 * Splits a log path once into folder, prefix and extension, then uses these parts to turn a
 * rotation time into a file name and back. Reading a name checks its length, its fixed ends and
 * its digits, converts the fields to a time, and then rebuilds the name from that time. Since both
 * directions share one formatter, a change to the layout has to be made in the format string and
 * in the offsets together.
 */
#include "logger/backup_name.h"

#include <fmt/format.h>

#include <ctime>

namespace logger {

namespace {

// Only its length, 23, is used by the code; the letters show the offsets TimeOf reads at.
constexpr std::string_view kTimeLayout = "YYYY-MM-DDTHH-MM-SS.mmm";

// Digits of `text` at [at, at + count) as a number; nothing if any is not a digit.
std::optional<int> Digits(std::string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

BackupNames::BackupNames(std::string_view logPath) {
  const size_t slash = logPath.rfind('/');
  folder_ = slash == std::string_view::npos ? "./" : std::string(logPath.substr(0, slash + 1));
  const std::string_view base = slash == std::string_view::npos ? logPath : logPath.substr(slash + 1);
  // The last dot splits the name: "app.log" gives "app-" and ".log", while "app" gives "app-" and
  // an empty extension.
  const size_t dot = base.rfind('.');
  const size_t stemLength = dot == std::string_view::npos ? base.size() : dot;
  prefix_ = std::string(base.substr(0, stemLength)) + "-";
  extension_ = std::string(base.substr(stemLength));
}

std::string BackupNames::For(int64_t unixMillis) const {
  const std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{}{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}{}", prefix_, utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     unixMillis % 1000, extension_);
}

std::optional<int64_t> BackupNames::TimeOf(std::string_view fileName) const {
  // The length test also keeps the fixed offsets below in range.
  if (fileName.size() != prefix_.size() + kTimeLayout.size() + extension_.size() ||
      !fileName.starts_with(prefix_) || !fileName.ends_with(extension_)) {
    return std::nullopt;
  }
  const std::string_view time = fileName.substr(prefix_.size(), kTimeLayout.size());
  const auto year = Digits(time, 0, 4), month = Digits(time, 5, 2), day = Digits(time, 8, 2);
  const auto hour = Digits(time, 11, 2), minute = Digits(time, 14, 2), second = Digits(time, 17, 2);
  const auto millis = Digits(time, 20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !millis) return std::nullopt;
  std::tm utc{};
  utc.tm_year = *year - 1900;
  utc.tm_mon = *month - 1;
  utc.tm_mday = *day;
  utc.tm_hour = *hour;
  utc.tm_min = *minute;
  utc.tm_sec = *second;
  // timegm normalises fields, so 30 February 2024 becomes 1 March and the rebuilt name differs.
  const int64_t unixMillis = static_cast<int64_t>(timegm(&utc)) * 1000 + *millis;
  // Only the canonical spelling counts: separators in place, no out-of-range fields.
  if (For(unixMillis) != fileName) return std::nullopt;
  return unixMillis;
}

}  // namespace logger
