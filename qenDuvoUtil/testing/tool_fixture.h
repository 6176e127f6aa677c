#pragma once
// Fixture for running the built tool inside the sandbox: the installation's default folders,
// enrollment in the store, a recording stand-in for the installation's control script, and
// the tool's log.

#include <gtest/gtest.h>
#include <pwd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "databaseutil/handle.h"
#include "qenDuvoUtil/testing/run_tool.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/startable.h"

namespace qenduvoutil::testing {

inline constexpr char kHome[] = "/opt/obrinth/qen-duvo";
inline constexpr char kToolLog[] = "/var/log/qen-duvo/qenDuvoUtil.log";

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    QEN_REQUIRE_STARTABLE_PROGRAMS();
    std::filesystem::create_directories(std::string(kHome) + "/data");
  }

  static ToolRun Tool(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return RunProgram(QEN_DUVO_UTIL, args, options);
  }

  // Each command line fails with status 1, nothing on standard output and its one error line.
  struct Failure {
    std::vector<std::string> args;
    std::string err;
  };
  static void ExpectFailures(const std::vector<Failure>& cases, const RunOptions& options = {},
                             const std::string& program = QEN_DUVO_UTIL) {
    for (const Failure& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      const ToolRun run = RunProgram(program, c.args, options);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.err);
    }
  }

  // The ids of the service account, to run the tool as a user other than root.
  static RunOptions AsServiceAccount() {
    const passwd* account = getpwnam("qenuser");
    if (account == nullptr) return {};
    return {.uid = account->pw_uid, .gid = account->pw_gid};
  }

  static std::unique_ptr<databaseutil::IDBHandleFactory> Handle(databaseutil::DBTable table) {
    auto [handle, err] = databaseutil::NewDBHandle(table);
    EXPECT_FALSE(err) << err.Text();
    if (auto initErr = handle->Initialize()) ADD_FAILURE() << initErr.Text();
    return std::move(handle);
  }

  static void Setting(const std::string& name, const std::string& value) {
    EXPECT_FALSE(Handle(databaseutil::DBTable::AgentSettings)->Insert(databaseutil::KeyValue{name, value}));
  }

  // What makes the device count as enrolled: a check-in address.
  static void Enroll() {
    Setting("Beacon.Server", "mgmt.example.test");
    Setting("Beacon.AppPath", "/deviceservices");
  }

  // The installation's control script: records its arguments and ends with `status`.
  void ControlScript(int status) {
    qentest::WriteFile(std::string(kHome) + "/agent",
                       "#!/bin/sh\necho \"$@\" >> " + scriptCalls_ + "\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(std::string(kHome) + "/agent", std::filesystem::perms(0755));
  }
  std::string ScriptCalls() const { return qentest::ReadFile(scriptCalls_); }

 private:
  qentest::TempDir dir_;
  std::string scriptCalls_ = dir_ / "agent-calls";
};

}  // namespace qenduvoutil::testing
