#pragma once
// Levelled logging: E, W, I, D take a fmt format and its arguments. The level is checked
// before anything is formatted; the caller's file and line are captured at compile time.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "logger/log_line.h"

namespace logger {

// Sets up this process's log: the file is `folder` (default "/var/log/qen-duvo/") joined with
// `name` + ".log", rotated at maxFileSizeMB megabytes into gzip-compressed backups, of which
// the newest filesToKeep younger than retentionDays days are kept. A size, count or age of 0
// or below means 100 MB, all backups, any age. Entries of level logLevel and below are
// written (0: none). A folder made here gets mode 0755 and the service account as owner; an
// existing one is left as it is. Until this runs every entry is dropped; a second call
// replaces the writer. Logging never fails visibly: a lost entry is lost silently.
void Initialize(std::string_view name, int32_t maxFileSizeMB, int32_t filesToKeep,
                int32_t logLevel, int32_t retentionDays, std::string_view folder);

// Stops logging and closes the file once the backups' clean-up has finished. Runs by itself
// when the process exits.
void Close();

namespace detail {

extern std::atomic<int> gLevel;  // 0 until Initialize: nothing is written

void Write(Level level, const std::source_location& where, std::string_view message);

// A format string that also remembers where the logging call stands.
template <typename... Args>
struct Format {
  template <typename S>
  consteval Format(const S& format, std::source_location location = std::source_location::current())
      : text(format), where(location) {}
  fmt::format_string<Args...> text;
  std::source_location where;
};

template <typename... Args>
void Log(Level level, const Format<Args...>& format, Args&&... args) {
  if (gLevel.load(std::memory_order_relaxed) < static_cast<int>(level)) return;
  Write(level, format.where, fmt::vformat(fmt::string_view(format.text), fmt::make_format_args(args...)));
}

}  // namespace detail

inline bool Enabled(Level level) {
  return detail::gLevel.load(std::memory_order_relaxed) >= static_cast<int>(level);
}

template <typename... Args>
void E(detail::Format<std::type_identity_t<Args>...> format, Args&&... args) {
  detail::Log<Args...>(Level::E, format, std::forward<Args>(args)...);
}
template <typename... Args>
void W(detail::Format<std::type_identity_t<Args>...> format, Args&&... args) {
  detail::Log<Args...>(Level::W, format, std::forward<Args>(args)...);
}
template <typename... Args>
void I(detail::Format<std::type_identity_t<Args>...> format, Args&&... args) {
  detail::Log<Args...>(Level::I, format, std::forward<Args>(args)...);
}
template <typename... Args>
void D(detail::Format<std::type_identity_t<Args>...> format, Args&&... args) {
  detail::Log<Args...>(Level::D, format, std::forward<Args>(args)...);
}

}  // namespace logger
