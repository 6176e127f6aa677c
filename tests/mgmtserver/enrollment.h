#pragma once
// The server's side of enrollment: the step conversation with scripted replies (native
// credentials, token, SAML), the agent-settings document behind its challenge, the enrolled
// user, and the endpoints a freshly enrolled device calls at once (check-in, samples,
// commands). Serves on a Server that the caller owns.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/mgmtserver/server.h"

namespace mgmtserver {

inline constexpr char kEnrollmentStepPath[] = "/DeviceServices/Enrollment/SkelmarEnroll.sxk/";
inline constexpr char kCheckInPath[] = "/DeviceServices/Beacon/CheckIn";
inline constexpr char kSamplesPath[] = "/deviceservices/skmdmsdk/v2/samples";
inline constexpr char kCommandsPath[] = "/DeviceServices/Commands";

struct EnrollmentOptions {
  std::string signingKey = "device-signing-key";  // handed to the device in the settings
  std::string deviceUUID = "5d1c-device-uuid";
  std::string challenge = "challenge-7f3a";
  std::string settingsPath = "/DeviceServices/AgentSettings/Linux";
  // The user-info reply; an empty user name makes that endpoint answer 404.
  std::string userName = "jdoe";
  std::string locationGroup = "Engineering";
  std::string userUUID = "a1b2-user-uuid";
  std::string sessionID = "session-1";
};

// One reply of the conversation: the session, the next step with its extra members (a JSON
// object's members, e.g. R"("EulaId": 7)"), and the status code.
std::string StepReply(int nextStep, std::string_view nextStepMembers = "", int statusCode = 0,
                      std::string_view sessionID = "session-1");

class Enrollment {
 public:
  Enrollment(Server& server, EnrollmentOptions options = {});

  // Queues the replies to posts of the step named `step`, in order; a step with nothing
  // queued answers 404 with an empty body.
  void Script(const std::string& step, std::vector<std::string> replies);

  // Whole conversations that end with the settings string:
  // group, credentials, device details with owner and EULA, EULA, install URL, done.
  void ScriptNative();
  // group, token, device details, done.
  void ScriptToken();
  // group, SAML sign-in at `signInURL`, then the step after SAML: done.
  void ScriptSaml(const std::string& signInURL);

  // "t=<challenge>~u=<settings URL>", as the last step hands it over.
  std::string SettingsString() const;
  // The agent settings that point the device at this server, its push service included.
  std::string SettingsDocument() const;

  // The step posts in order, each as its step name and body.
  std::vector<std::pair<std::string, std::string>> StepPosts() const;
  const EnrollmentOptions& Options() const { return options_; }

 private:
  std::string Done() const;

  Server& server_;
  EnrollmentOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::string>> script_;
  bool challenged_ = false;
};

}  // namespace mgmtserver
