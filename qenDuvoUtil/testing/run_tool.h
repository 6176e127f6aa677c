#pragma once
// Test helper: runs a program to its end and gives back its exit status and output.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qenduvoutil::testing {

struct ToolRun {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> env;  // NAME=value added to this process's environment
  std::optional<uid_t> uid;      // run with these real and effective ids
  std::optional<gid_t> gid;
  std::string input;  // the whole standard input, from a pipe (a few kilobytes at most)
};

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace qenduvoutil::testing
