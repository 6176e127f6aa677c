/*
 * Calls the tool's entry point in process, with string streams in place of standard output and
 * error, and checks the status and both texts. RunTool makes the call and packs the three results
 * into an Outcome for the tests to compare. Help texts are checked by fragments, so their layout
 * may change, while version and error outputs are compared whole, down to the newline. The
 * argument lists leave out the program name, as main.cpp does.
 */
#include "qenDuvoUtil/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

// Only what ends before a command runs: a command would start the log in the fixed log
// folder. The commands themselves are run as the program, in the sandbox.
namespace qenduvoutil {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Main has returned before the streams are read, so both texts are complete. New streams for each
// call keep one case's output out of the next.
Outcome RunTool(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = Main(args, out, err);
  return {status, out.str(), err.str()};
}

// Holds for the flag by itself: given twice, the error table below expects it to end as a missing
// subcommand.
TEST(Entry, VersionAloneIsPrintedWithStatusZero) {
  for (const char* flag : {"-v", "--version"}) {
    const Outcome outcome = RunTool({flag});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "24.03.0.5\n");
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(Entry, HelpAtEveryLevelGoesToStandardOutputWithoutHiddenEntries) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
    // Texts that must not appear, such as commands and flags the parser still accepts; an empty
    // list checks nothing.
    std::vector<std::string> hidden;
  };
  // Fragments match anywhere in the output, so a text put in a hidden list must not occur inside a
  // word the help is allowed to show.
  const std::vector<Case> cases = {
      {{"--help"},
       {"enroll", "beacon", "sample", "sensor", "service", "upgrade", "unenroll", "resource", "logs", "status",
        "-v,--version"},
       {"puppet", "uninstall", "cookie-read", "featureflag", "devicewipe"}},
      {{"-h"}, {"beacon"}, {"devicewipe"}},
      {{"enroll", "--help"},
       {"-u,--user", "-p,--password", "-g,--group", "-t,--token", "-s,--server", "--proxy-server",
        "--proxy-password", "--proxy-user"},
       {"continue-using-cookie", "samlcb"}},
      {{"sample", "-h"}, {"--type", "system,network,certificate,profile,application,security,all", "=all"}, {}},
      {{"sensor", "-h"}, {"--name", "--sync", "--get", "--pretty"}, {}},
      {{"service", "--help"}, {"--stop", "--start"}, {"--restart"}},
      {{"upgrade", "--help"}, {"to check and upgrade"}, {"--db-only", "--version"}},
      {{"unenroll", "--help"}, {"unenroll the device"}, {"skipAppRemoval"}},
      {{"status", "--help"}, {"--app", "--dependency", "--enroll", "--profile", "--pretty"}, {"--featureflag"}},
      {{"logs", "--help"}, {"--collect", "--path"}, {}},
      {{"resource", "--help"}, {"--sync"}, {}},
      // Hidden commands are accepted, with their help.
      {{"featureflag", "--help"}, {"--name", "--enable", "--disable", "--status"}, {}},
      {{"puppet", "--help"}, {"--install", "--uninstall"}, {}},
      {{"cookie-read", "--help"}, {"command to read cookie"}, {"--name"}},
      {{"devicewipe", "--help"}, {"command to initiate device wipe"}, {}},
  };
  for (const Case& c : cases) {
    // Names the failing arguments, since all rows share the same assertion lines.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = RunTool(c.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    for (const auto& text : c.shown) EXPECT_THAT(outcome.out, HasSubstr(text));
    for (const auto& text : c.hidden) EXPECT_THAT(outcome.out, Not(HasSubstr(text)));
  }
}

TEST(Entry, ParseErrorsAreOneLineOnStandardErrorWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The expected text depends on where parsing stops. With "upgrade --db-only --version" a value
  // is missing, because --version takes text inside upgrade although it stands alone at the top
  // level. "System" is refused because the choices are matched by case, and "--sync=1" is echoed
  // whole.
  const std::vector<Case> cases = {
      {{}, "A subcommand is required\n"},
      {{"-v", "-v"}, "A subcommand is required\n"},
      {{"bogus"}, "unknown command: bogus\n"},
      {{"--bogus"}, "The following argument was not expected: --bogus\n"},
      {{"beacon", "--bogus"}, "The following argument was not expected: --bogus\n"},
      {{"service", "-x"}, "The following argument was not expected: -x\n"},
      {{"enroll", "--user"}, "--user: 1 required TEXT missing\n"},
      {{"enroll", "-s"}, "--server: 1 required TEXT missing\n"},
      {{"upgrade", "--db-only", "--version"}, "--version: 1 required TEXT missing\n"},
      {{"sample", "--type", "System"},
       "--type: System not in {system,network,certificate,profile,application,security,all}\n"},
      {{"sample", "--type"}, "--type: 1 required TEXT:{system,network,certificate,profile,application,security,all} missing\n"},
      {{"resource"}, "--sync is required\n"},
      {{"logs", "--path", "/tmp"}, "--collect is required\n"},
      {{"beacon", "--sync=1"}, "The following argument was not expected: --sync=1\n"},
      {{"status", "--app=maybe"}, "Could not convert: --app = maybe\n"},
      {{"cookie-read", "--name"}, "--name: 1 required TEXT missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = RunTool(c.args);
    EXPECT_EQ(outcome.status, 1);
    // Errors leave standard output empty, so a script reading it does not take a message for a
    // result.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
}

}  // namespace
}  // namespace qenduvoutil
