/*
 * Starts real logging inside the sandbox and judges it by the text in the log file. SetUp points
 * the main configuration at a folder but puts no LogConfig.json there, so a test that needs one
 * writes it before InitializeLogging. AgentLog closes the logger before reading and TearDown
 * closes it again, so a repeated Close has to be harmless.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "datainterface/logconfig.h"
#include "logger/logger.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace datainterface {
namespace {

constexpr const char* kConfigFolder = "/etc/qen-duvo-config";

class LoggingStart : public ::testing::Test {
 protected:
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    qentest::WriteFile("/etc/qen-duvo.conf",
                       std::string("<paths><config>") + kConfigFolder + "</config></paths>");
    std::filesystem::create_directory(kConfigFolder);
  }
  void TearDown() override { logger::Close(); }

  static std::string AgentLog() {
    // Closing comes first so that no entry is still held back when the file is read, which also
    // means a test can log nothing more afterwards.
    logger::Close();
    return qentest::ReadFile("/var/log/qen-duvo/qenDuvoAgent.log");
  }
};

TEST_F(LoggingStart, WithoutAConfigurationLogsTheFailureAndUsesTheDefaults) {
  const auto [configs, err] = ReadLogConfig("qenDuvoAgent");
  EXPECT_EQ(err.Text(), std::string("datainterface.ReadLogConfig: readConfig: file ") + kConfigFolder +
                            "/LogConfig.json not found");
  EXPECT_EQ(configs.logLevel, 3);

  InitializeLogging("qenDuvoAgent");
  logger::I("information is written");
  logger::D("debug is not");
  const std::string log = AgentLog();
  EXPECT_NE(log.find(" E logconfig.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(": Reading log configuration failed: datainterface.ReadLogConfig: readConfig: file ") +
                     kConfigFolder + "/LogConfig.json not found, using default log configurations\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(": information is written\n"), std::string::npos);
  EXPECT_EQ(log.find("debug is not"), std::string::npos);
}

TEST_F(LoggingStart, TheConfiguredLevelGovernsTheAgentsLog) {
  qentest::WriteFile(std::string(kConfigFolder) + "/LogConfig.json",
                     R"({"logConfig":[{"exeName":"qenDuvoAgent","configs":{"logLevel":1}}]})");
  // Level 1 keeps E entries and drops W, so one entry of each kind shows where the line is drawn.
  InitializeLogging("qenDuvoAgent");
  logger::E("an error");
  logger::W("a warning");
  const std::string log = AgentLog();
  EXPECT_NE(log.find(": an error\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("warning"), std::string::npos) << log;
  EXPECT_EQ(log.find("Reading log configuration failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace datainterface
