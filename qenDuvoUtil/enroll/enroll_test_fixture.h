#pragma once
// In the sandbox: a device not yet enrolled, its installation's general configuration, and a
// management-server stand-in over HTTPS that serves the enrollment.

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "commonUtils/configutil/configutil.h"
#include "qenDuvoUtil/enroll/register.h"
#include "tests/mgmtserver/enrollment.h"
#include "tests/support/enrolled_device.h"

namespace enroll::testing {

inline constexpr char kGeneralConfig[] =
    "<skelmar><agent><Bundle>com.skelmar.linux</Bundle><HTTPRetries>3</HTTPRetries><HTTPTimeOutSecond>30"
    "</HTTPTimeOutSecond><Model>amd64</Model><Platform>12</Platform><RegisterDeviceRetries/><Version>24.3.0"
    "</Version><InstalledSize>2048</InstalledSize><Installer>deb</Installer></agent><userInfo><GroupID>1001</GroupID>"
    "<UserID>1001</UserID></userInfo></skelmar>";

// Prompts as printed, answers from per-field queues (an empty answer when none is left).
struct ScriptedTerminal {
  std::string printed;
  std::map<std::string, std::deque<std::string>, std::less<>> answers;

  Terminal Use() {
    return {.print = [this](std::string_view text) { printed += text; },
            .input = [this](std::string_view field) {
              auto it = answers.find(field);
              if (it == answers.end() || it->second.empty()) return std::string();
              std::string answer = it->second.front();
              it->second.pop_front();
              return answer;
            }};
  }
};

class EnrollmentTest : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(Handle(databaseutil::DBTable::AgentSettings)->Remove());  // not enrolled yet
    std::filesystem::create_directories(configutil::ConfigDirectory());
    qentest::WriteFile(configutil::ConfigDirectory() + "/GeneralConfig.conf", kGeneralConfig);
    enrollment_ = std::make_unique<mgmtserver::Enrollment>(Server());
  }

  mgmtserver::Enrollment& Enrollment() { return *enrollment_; }

  // A business that talks to the terminal script and never opens a browser.
  registerBusiness Business() {
    registerBusiness business;
    business.terminal = terminal_.Use();
    business.openURL = [this](const std::string& url) {
      opened_ += url;
      return errorutil::Error();
    };
    return business;
  }

  static std::string Record(const std::string& key) {
    return databaseutil::ReadAs<std::string>(*Handle(databaseutil::DBTable::GenericData), key).value;
  }
  static std::string StoredSetting(const std::string& key) {
    return databaseutil::ReadAs<std::string>(*Handle(databaseutil::DBTable::AgentSettings), key).value;
  }
  std::string ServerBase() { return "https://127.0.0.1:" + std::to_string(Server().Port()); }

  ScriptedTerminal terminal_;
  std::string opened_;

 private:
  std::unique_ptr<mgmtserver::Enrollment> enrollment_;
};

}  // namespace enroll::testing
