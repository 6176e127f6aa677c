#include "qenDuvoUtil/enroll/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "logger/logger.h"

namespace enroll {
namespace {

// One line of standard input; false when nothing could be read.
bool ReadLine(std::string& line) {
  std::cin.clear();
  std::getline(std::cin, line);
  return !std::cin.fail() || !line.empty();
}

// Restores the terminal's echo when it goes out of scope.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

std::string GetTerminalInput(std::string_view field) {
  if (field.empty()) return "";
  std::cout.flush();
  std::string line;
  if (field == "Password") {
    {
      EchoOff quiet;
      if (!ReadLine(line)) logger::E("GetTerminalInput: {}", "reading the password failed");
    }
    std::cout << '\n' << std::flush;
  } else {
    if (!ReadLine(line)) logger::E("GetTerminalInput: {}", "reading the answer failed");
    // A terminal echoes the user's line end; an answer read from a pipe leaves the prompt's
    // line open.
    if (isatty(STDIN_FILENO) == 0) std::cout << '\n' << std::flush;
  }
  return line;
}

Terminal StandardTerminal() {
  return {.print = [](std::string_view text) { std::cout << text << std::flush; }, .input = GetTerminalInput};
}

}  // namespace enroll
