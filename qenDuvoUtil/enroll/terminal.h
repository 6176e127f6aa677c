#pragma once
// Asking the user at the terminal.

#include <functional>
#include <string>
#include <string_view>

namespace enroll {

// Reads the answer for `field` from standard input up to the line end, without it; the
// field "Password" is read with echo off and a line end printed after it. An empty field
// name reads nothing.
std::string GetTerminalInput(std::string_view field);

// Where an enrollment writes its prompts and lines and reads the answers.
struct Terminal {
  std::function<void(std::string_view text)> print;
  std::function<std::string(std::string_view field)> input;
};

// Standard output and GetTerminalInput.
Terminal StandardTerminal();

}  // namespace enroll
