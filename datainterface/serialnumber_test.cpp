#include "datainterface/serialnumber.h"

#include <gtest/gtest.h>

#include "datainterface/command.h"
#include "datainterface/testsupport.h"

namespace datainterface {
namespace {

using testing::kSerialQuery;

TEST(SerialNumber, OSQueryAnswerIsTheFirstRowsHardwareSerial) {
  testing::OSQueryStandIn osquery;
  osquery.Answer(kSerialQuery, R"([{"hardware_serial":"ABC123"},{"hardware_serial":"other"}])");
  EXPECT_EQ(fetchSerialNumber(), "ABC123");
  // Exactly one call is expected: its two arguments on a line each, then the "--" that ends a
  // request.
  EXPECT_EQ(osquery.Requests(), std::string("--json\n") + kSerialQuery + "\n--\n");
}

TEST(SerialNumber, UnusableOSQueryAnswersGiveNoSerial) {
  const struct {
    const char* name;
    const char* out;
    int status;
    const char* entry;  // expected in the log; "" for none
  } cases[] = {
      {"empty output", "", 0, ""},
      {"empty list", "[]", 0, "W datainterface.fetchSerialNumberUsingOSQuery: osquery returned empty sample"},
      {"not JSON", "Error: no such table", 0,
       "W datainterface.fetchSerialNumberUsingOSQuery: decoding the JSON answer"},
      {"failed run", "", 1, "E datainterface.fetchSerialNumberUsingOSQuery: runCommand: "},
      {"empty serial", R"([{"hardware_serial":""}])", 0, ""},
  };
  for (const auto& c : cases) {
    testing::OSQueryStandIn osquery;
    testing::LogCapture log;
    osquery.Answer(kSerialQuery, c.out, c.status);
    EXPECT_EQ(fetchSerialNumberUsingOSQuery(), "") << c.name;
    EXPECT_TRUE(log.Only(c.entry)) << c.name;
  }
}

// PATH is overwritten after PathPrefix has saved it, so that object's destructor restores the
// original value when the test ends.
TEST(SerialNumber, WithoutOSQueryTheNativeAnswerIsUsed) {
  testing::LogCapture log;
  testing::PathPrefix onlySystemFolders("/nonexistent");
  ::setenv("PATH", "/usr/bin:/bin", 1);
  // The next checks mean nothing if the host has an osquery in a system folder, so the test stops
  // here in that case.
  ASSERT_EQ(GetOSQueryPath(), "");
  EXPECT_EQ(fetchSerialNumberUsingOSQuery(), "");
  EXPECT_TRUE(log.Has("D datainterface.fetchSerialNumberUsingOSQuery: file:  doesn't exist")) << log.Text();
  // Compared with the native reader's own result because the processor information depends on the
  // host.
  EXPECT_EQ(fetchSerialNumber(), fetchSerialNumberNatively());
}

}  // namespace
}  // namespace datainterface
