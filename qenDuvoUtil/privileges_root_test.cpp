// Who may run which command: the drop to the real user, the root check, and the installation
// paths that a set-user-id start must not take from the environment.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qenDuvoUtil/testing/tool_fixture.h"

namespace qenduvoutil::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kRootMessage[] =
    ": Requires superuser (root) permissions to run. Please run the command with 'sudo' or as the root user.\n";

class Privileges : public ToolTest {
 protected:
  // A copy of the program as the service account may run it: under its own name, since the
  // agent serves callers by that name.
  static std::string InstalledCopy(bool setUserId) {
    const std::string path = "/opt/obrinth/qen-duvo/bin/qenDuvoUtil";
    std::filesystem::create_directories("/opt/obrinth/qen-duvo/bin");
    std::filesystem::copy_file(QEN_DUVO_UTIL, path, std::filesystem::copy_options::overwrite_existing);
    chmod(path.c_str(), setUserId ? 04755 : 0755);
    return path;
  }
};

TEST_F(Privileges, AUserOtherThanRootIsRefusedWhereRootIsRequired) {
  const std::string tool = InstalledCopy(false);
  ExpectFailures({
      {{"beacon"}, std::string("Beacon") + kRootMessage},
      {{"sample"}, std::string("Sample") + kRootMessage},
      {{"sensor", "--sync"}, std::string("Sensor") + kRootMessage},
      {{"service", "--start"}, std::string("Service") + kRootMessage},
      {{"upgrade", "--db-only", "--version", "1"}, std::string("Upgrade") + kRootMessage},
      {{"unenroll"}, std::string("Unenroll") + kRootMessage},
      {{"uninstall"}, std::string("Uninstall") + kRootMessage},
      {{"resource", "--sync"}, std::string("Ressource") + kRootMessage},
      {{"devicewipe"}, std::string("DeviceWipe") + kRootMessage},
      {{"featureflag", "--name", "x"}, std::string("FeatureFlag") + kRootMessage},
      {{"puppet", "--install"}, std::string("Puppet") + kRootMessage},
      // No root needed: these get as far as their own work.
      {{"status"}, "status: Device not enrolled\n"},
      {{"logs", "--collect", "--path", "/var/tmp/no-such-folder"},
       "logs: failed to collect duvo logs, Please check the logs under /var/log/qen-duvo\n"},
      {{"cookie-read"}, "cookie-read: empty arguments\n"},
      // Another user may enroll only while the agent runs.
      {{"enroll"},
       "Enroll: Enrollment requires that the QEN Duvo service is running. Please restart your device or start the "
       "service using sudo qenDuvoUtil service --start\n"},
  }, AsServiceAccount(), tool);
}

TEST_F(Privileges, CommandsOfLaterWorkAreInTheTableAndSaySo) {
  Enroll();
  ExpectFailures({
      {{"unenroll", "--skipAppRemoval"}, "unenroll: not available in this build\n"},
      {{"uninstall"}, "uninstall: not available in this build\n"},
      {{"devicewipe"}, "devicewipe: not available in this build\n"},
  });
}

TEST_F(Privileges, ASetUserIdStartDropsRootAndIgnoresQENHOME) {
  // A home of the caller's choosing, whose log settings would silence the configuration error.
  const std::string home = "/var/tmp/caller-home";
  std::filesystem::create_directories(home + "/config");
  qentest::WriteFile(home + "/config/LogConfig.json", R"({"logConfig": [{"exeName": "*", "configs": {"logLevel": 4}}]})");
  std::filesystem::permissions(home, std::filesystem::perms(0755));
  const RunOptions caller{.env = {"QENHOME=" + home}, .uid = AsServiceAccount().uid, .gid = AsServiceAccount().gid};

  const std::string tool = InstalledCopy(true);
  ToolRun run = RunProgram(tool, {"beacon"}, caller);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("Beacon") + kRootMessage) << "root from the file's bit is dropped";
  run = RunProgram(tool, {"status"}, caller);
  EXPECT_EQ(run.err, "status: Device not enrolled\n");
  EXPECT_THAT(qentest::ReadFile(kToolLog),
              HasSubstr("Reading log configuration failed: datainterface.ReadLogConfig: readConfig: file "
                        "/opt/obrinth/qen-duvo/config/LogConfig.json not found"));

  // Root itself is given the home it names.
  std::filesystem::remove(kToolLog);
  run = Tool({"status"}, {.env = {"QENHOME=" + home}});
  EXPECT_EQ(run.err, "status: Device not enrolled\n");
  EXPECT_THAT(qentest::ReadFile(kToolLog), Not(HasSubstr("Reading log configuration failed")));
}

}  // namespace
}  // namespace qenduvoutil::testing
