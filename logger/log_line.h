#pragma once
// The text of one log entry.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace logger {

enum class Level : int { E = 1, W = 2, I = 3, D = 4 };

// "2024/03/05 14:02:11 I main.cpp:42: message\n": local date and time, the level letter, the
// base name of the caller's source file and its line, the message verbatim.
std::string FormatLine(Level level, const std::tm& localTime, std::string_view sourceFile,
                       uint_least32_t line, std::string_view message);

}  // namespace logger
