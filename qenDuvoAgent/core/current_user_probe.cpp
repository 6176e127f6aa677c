// Test helper: prints the console user as GetCurrentUser finds it from the ids the program was
// started with; with the argument "raised", from inside a raised section.
#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "commonUtils/processutil/privileges.h"
#include "qenDuvoAgent/core/core.h"

// With real and effective users that differ, the leak checker can neither read its options nor
// stop this process's threads, and would fail every exit.
extern "C" __attribute__((used)) int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
  processutil::InitPrivileges();
  const bool raised = argc > 1 && std::string_view(argv[1]) == "raised";
  const std::string user = raised ? processutil::Raised(core::GetCurrentUser) : core::GetCurrentUser();
  return std::fputs(user.c_str(), stdout) < 0 ? 1 : 0;
}
