/*
 * Checks the kernel facts against /proc, a second route to the same values, so no expectation
 * depends on the machine.
 */
#include "datainterface/hostfacts.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace datainterface {
namespace {

std::string FirstLine(const std::string& path) {
  const std::string text = qentest::ReadFile(path);
  // Without a newline find gives npos, which keeps the whole text.
  return text.substr(0, text.find('\n'));
}

TEST(HostFacts, KernelAndHostNameAsTheKernelReportsThem) {
  EXPECT_EQ(KernelVersion(), FirstLine("/proc/sys/kernel/osrelease"));
  EXPECT_EQ(HostName(), FirstLine("/proc/sys/kernel/hostname"));
  EXPECT_EQ(GetDeviceFriendlyName(), HostName());
}

}  // namespace
}  // namespace datainterface
