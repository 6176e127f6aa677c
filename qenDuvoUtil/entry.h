#pragma once
// The tool's entry: the version flag, the parse of the command line and the exit status.

#include <iosfwd>
#include <string>
#include <vector>

namespace qenduvoutil {

// Runs the tool on `args` (without the program name). Help and the version go to `out`;
// a parse or command error is one line on `err`. Returns the exit status: 0, or 1 on error.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The version text fixed at build time.
const char* Version();

}  // namespace qenduvoutil
