/*
 * Checks two check-in steps by direct calls: making the transaction id from a device id and a
 * moment, and judging a reply body. Moment and body are passed in, so no clock or server is
 * needed. A reply is checked on two sides, the returned error text and the log, which a LogCapture
 * made before the call collects.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/beacon/checkin.h"

namespace {

TEST(TransactionID, IsTheMomentInUTCWhateverTheLocalZone) {
  const char* saved = std::getenv("TZ");
  ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: already 2024 there
  // tzset makes the C library take up the changed TZ. From here a conversion through local time
  // would give 20240101135959, 14 hours on, and fail the next check.
  tzset();
  const auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(1704067199));  // 2023-12-31 23:59:59 UTC
  EXPECT_EQ(beacon::getTransactionID("DEV-0A1B", moment), "DEV-0A1B-20231231235959");
  EXPECT_EQ(beacon::getTransactionID("d", std::chrono::system_clock::time_point()), "d-19700101000000");
  saved != nullptr ? ::setenv("TZ", saved, 1) : ::unsetenv("TZ");
  tzset();
}

TEST(ProcessResponse, JudgesTheReplyStatus) {
  struct Case {
    const char* body;
    const char* err;  // "" for success
    const char* logged;  // the only entry expected, "" for none
  };
  // A missing or null "d" counts as status 0, so it is expected to fail as a refused beacon with
  // the reply logged. A body of the wrong shape fails in decoding and logs nothing. Status 2
  // succeeds like 1 but without its log entry.
  const Case cases[] = {
      {R"({"d":{"Status":1}})", "", "I Successfully sent beacon"},
      {R"({"D":{"status":2,"ConsoleMessages":[1,"x"],"ExecutionRequests":{},"Extra":[]}})", "", ""},
      {R"({"d":{"Status":0}})", "processResponse: beacon failed, response status: 0",
       R"(E processResponse: beacon failed: response: {"d":{"Status":0}})"},
      {"{}", "processResponse: beacon failed, response status: 0", "E processResponse: beacon failed: response: {}"},
      {R"({"d":null})", "processResponse: beacon failed, response status: 0", "E processResponse"},
      {"", "processResponse: empty response", ""},
      {"<html>", "processResponse: decoding the JSON: invalid JSON", ""},
      {R"({"d":{"Status":"1"}})", "processResponse: decoding the JSON: cannot read Status from a JSON string", ""},
      {R"({"d":{"Status":1.5}})", "processResponse: decoding the JSON: cannot read Status from a JSON number", ""},
      {R"({"d":{"Status":1,"ConsoleMessages":"x"}})",
       "processResponse: decoding the JSON: cannot read ConsoleMessages from a JSON string", ""},
      {R"({"d":[1]})", "processResponse: decoding the JSON: cannot read d from a JSON array", ""},
      {"[1]", "processResponse: decoding the JSON: cannot read the reply from a JSON array", ""},
  };
  for (const Case& c : cases) {
    // A fresh capture for each row keeps one reply's entries out of the next row's check.
    datainterface::testing::LogCapture log;
    const errorutil::Error err = beacon::processResponse(c.body);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.body;
    EXPECT_TRUE(log.Only(c.logged)) << c.body;
  }
}

TEST(ProcessResponse, LogsTheReplyWithoutTheSettingsPayload) {
  datainterface::testing::LogCapture log;
  ASSERT_FALSE(beacon::processResponse(
      R"({"d":{"__type":"BeaconResponse","agentsettingpayload":{"AuthenticationToken":"tok-SECRET"},"Status":-1}})"));
  EXPECT_TRUE(log.Only(R"(W processResponse: device not found, response: {"d":{"__type":"BeaconResponse","Status":-1}})"));
  EXPECT_EQ(log.Text().find("tok-SECRET"), std::string::npos);

  // The failure path logs the reply too, so it is checked apart. The payload is a string here and
  // an object above: it must go whatever its JSON type.
  datainterface::testing::LogCapture failed;
  ASSERT_TRUE(beacon::processResponse(R"({"d":{"AgentSettingPayload":"tok-SECRET","Status":0}})"));
  EXPECT_TRUE(failed.Only(R"(E processResponse: beacon failed: response: {"d":{"Status":0}})"));
}

}  // namespace
