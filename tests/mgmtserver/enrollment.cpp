/*
 * Plays the server's half of an enrollment. Each posted step takes the next reply queued under its
 * name, and the closing reply hands over a settings string with the challenge and the settings
 * URL. The device posts the challenge to that URL, then posts again for the settings document,
 * which gives it the key that signs its later requests. The handlers capture this object, so no
 * request may reach them once it is gone. One mutex guards the queued replies and the challenge
 * flag.
 */
#include "tests/mgmtserver/enrollment.h"

#include <fmt/format.h>

#include "tests/mgmtserver/signature.h"

namespace mgmtserver {

// The session and the members are inserted unescaped, so they must already be valid JSON text. The
// comma is added only when there are members: step 4 without any gives {"Type":4}, step 10 with
// "EulaId":7 gives {"Type":10,"EulaId":7}.
std::string StepReply(int nextStep, std::string_view nextStepMembers, int statusCode, std::string_view sessionID) {
  return fmt::format(R"({{"Header":{{"SessionId":"{}"}},"NextStep":{{"Type":{}{}{}}},"Status":{{"Code":{}}}}})",
                     sessionID, nextStep, nextStepMembers.empty() ? "" : ",", nextStepMembers, statusCode);
}

Enrollment::Enrollment(Server& server, EnrollmentOptions options) : server_(server), options_(std::move(options)) {
  server_.Handle("POST", std::string(kEnrollmentStepPath) + "(\\w+)",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard lock(mutex_);
                   // A step that was never scripted gets an empty queue here, so it answers 404
                   // just like one whose replies are used up.
                   auto& replies = script_[request.matches[1]];
                   if (replies.empty()) {
                     response.status = 404;
                     return;
                   }
                   response.set_content(replies.front(), "application/json");
                   // A reply serves one post, so a device that repeats a step needs a second reply
                   // in the script.
                   replies.pop_front();
                 });
  // The first post hands over the challenge; only then does the second get the settings.
  server_.Handle("POST", options_.settingsPath, [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    const bool carriesChallenge = request.body.find("<key>CHALLENGE</key>") != std::string::npos;
    if (carriesChallenge) {
      // The key and string elements must follow each other without white space to match. The flag
      // is set anew by each challenge post, so a wrong challenge also undoes an earlier right one.
      challenged_ = request.body.find("<key>CHALLENGE</key><string>" + options_.challenge + "</string>") !=
                    std::string::npos;
      response.status = challenged_ ? 200 : 403;
      return;
    }
    // Fetching the settings does not clear the flag, so they can be fetched again after one right
    // challenge.
    if (!challenged_) {
      response.status = 403;
      return;
    }
    response.set_content(SettingsDocument(), "text/xml");
  });
  server_.Handle("POST", "/deviceservices/skmdmsdk/v2/platform/\\d+/uid/[^/]+/user",
                 Signed(options_.signingKey, [this](const httplib::Request&, httplib::Response& response) {
                   if (options_.userName.empty()) {
                     response.status = 404;
                     return;
                   }
                   response.set_content(fmt::format(R"({{"UserName":"{}","LocationGroup":"{}","UserUuid":"{}"}})",
                                                    options_.userName, options_.locationGroup, options_.userUUID),
                                        "application/json");
                 }));
  server_.Handle("POST", kCheckInPath, Signed(options_.signingKey, [](const httplib::Request&, httplib::Response& response) {
                   response.set_content(R"({"d":{"Status":1}})", "application/json");
                 }));
  // A correctly signed request gets an empty reply, which on the commands path means that no
  // command is waiting.
  for (const char* path : {kSamplesPath, kCommandsPath}) {
    server_.Handle("POST", path, Signed(options_.signingKey, [](const httplib::Request&, httplib::Response&) {}));
  }
}

void Enrollment::Script(const std::string& step, std::vector<std::string> replies) {
  std::lock_guard lock(mutex_);
  auto& queue = script_[step];
  // New replies go behind those still queued, so several calls build one longer sequence.
  queue.insert(queue.end(), replies.begin(), replies.end());
}

std::string Enrollment::Done() const {
  return StepReply(0, fmt::format(R"("SettingsDetails":"{}")", SettingsString()), 1, options_.sessionID);
}

// The number in each reply tells the device which step to post next: 4 leads to the credentials, 9
// to the device details, 10 to the EULA and 14 to the install URL. A number that leads elsewhere
// would make the device post a step with nothing queued.
void Enrollment::ScriptNative() {
  const std::string& s = options_.sessionID;
  Script("ValidateGroupIdentifier", {StepReply(4, "", 0, s)});
  Script("ValidateLoginCredentials",
         {StepReply(9, R"("OwnerList":{"Corporate - Dedicated":1,"Employee Owned":2},"EulaId":7)", 0, s)});
  Script("ValidateDeviceDetails", {StepReply(10, R"("EulaId":7)", 0, s)});
  Script("ValidateEULAAcceptance", {StepReply(14, "", 0, s)});
  // Done() is built now and not when it is sent, so the server's address must be settled before a
  // conversation is scripted.
  Script("CreateAgentInstallUrl", {Done()});
}

void Enrollment::ScriptToken() {
  const std::string& s = options_.sessionID;
  Script("ValidateGroupIdentifier", {StepReply(8, "", 0, s)});
  Script("ValidateAuthenticationToken", {StepReply(9, "", 0, s)});
  Script("ValidateDeviceDetails", {Done()});
}

void Enrollment::ScriptSaml(const std::string& signInURL) {
  const std::string& s = options_.sessionID;
  Script("ValidateGroupIdentifier", {StepReply(3, fmt::format(R"("InitiateSamlUrl":"{}")", signInURL), 0, s)});
  Script("GetPostSamlEnrollmentStep", {Done()});
}

std::string Enrollment::SettingsString() const {
  return "t=" + options_.challenge + "~u=" + server_.URL(options_.settingsPath);
}

std::string Enrollment::SettingsDocument() const {
  auto key = [](std::string_view name, std::string_view value) {
    return fmt::format(R"(<key name="{}" type="string" value="{}"/>)", name, value);
  };
  // The services all point at this one server, so the port is written both into the check-in
  // address and as a setting of its own. Values go into the attributes unescaped.
  return "<SKSettings>" + key("Beacon.Server", "127.0.0.1:" + std::to_string(server_.Port())) +
         key("Beacon.UseSSL", "1") + key("Beacon.AppPath", "/DeviceServices/Beacon") +
         key("DeviceSamples.AppPath", kSamplesPath) + key("VELMOClient.AppPath", kCommandsPath) +
         key("VELMOClient.Server", "127.0.0.1") + key("VELMOClient.VLMPort", std::to_string(server_.Port())) +
         key("AuthenticationToken", options_.signingKey) + key("LinuxDeviceUuid", options_.deviceUUID) +
         key("SKService.BeaconIntervalSec", "900") + key("SKService.TransmitIntervalSec", "3600") + "</SKSettings>";
}

std::vector<std::pair<std::string, std::string>> Enrollment::StepPosts() const {
  std::vector<std::pair<std::string, std::string>> posts;
  for (const RecordedRequest& request : server_.Requests()) {
    if (request.path.starts_with(kEnrollmentStepPath)) {
      // Cutting off the path prefix leaves the bare step name, such as "ValidateDeviceDetails".
      posts.emplace_back(request.path.substr(std::string_view(kEnrollmentStepPath).size()), request.body);
    }
  }
  return posts;
}

}  // namespace mgmtserver
