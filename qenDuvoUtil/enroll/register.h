#pragma once
// One enrollment: the server-led step conversation, the SAML hand-over, and afterwards the
// agent settings and the enrollment records.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"
#include "qenDuvoUtil/enroll/request.h"
#include "qenDuvoUtil/enroll/terminal.h"

namespace enroll {

// What the user gave: the group (or token), the credentials and the server base
// ("https://..."), to which the step paths are appended.
struct enrollmentConfig {
  std::string groupID;
  std::string userName;
  std::string password;
  std::string server;
};

// Hands the SAML sign-in address to the desktop's browser.
using URLOpener = std::function<errorutil::Error(const std::string& url)>;

class registerBusiness {
 public:
  enrollmentRequest request;
  enrollmentConfig config;
  // The settings string of the last reply that carried one: "t=<challenge>~u=<settings URL>".
  std::string serverInfoURL;
  // The sign-in address of the last reply that asked for SAML; the SAML step clears it.
  std::string samlInitiateURL;

  Terminal terminal = StandardTerminal();
  URLOpener openURL = OpenSignInPage;
  std::string samlHandOverPath = SamlHandOverPath();
  std::chrono::milliseconds samlTimeout = std::chrono::seconds(180);

  // A fresh request record with this device's facts, and the config.
  void updateDeviceInfo(const std::string& group, const std::string& user, const std::string& password,
                        const std::string& server);
  // Runs the step's operation; 0 for a step without one.
  int32_t runStep(int32_t step);
  std::string generateServerURL(int32_t step) const;
  // Reads a step's reply into the record; the next step, 0 when the reply is unusable.
  int32_t parseResponse(std::string_view body);
  int32_t postValidateDeviceRequest(int32_t step);
  errorutil::Error samlCallback();

  // Copies the installation's general configuration into generic data.
  errorutil::Error initialize();
  // Fetches and installs the agent settings named by serverInfoURL, then writes the records.
  errorutil::Error applyProfile();
  errorutil::Result<std::string> fetchAgentSettings();
  std::string preparePayload(const std::string& challenge, bool withChallenge) const;
  errorutil::Error updateEnrollmentData(databaseutil::IDBHandleFactory& handle);

  // Where the SAML callback is handed over between two tool processes.
  static std::string SamlHandOverPath();
  // Starts the desktop user's URL opener with `url` (http or https only).
  static errorutil::Error OpenSignInPage(const std::string& url);

 private:
  int32_t doValidateGroupIdentifier();
  int32_t doSamlAuthentication();
  int32_t doValidateLoginCredentials();
  int32_t doValidateOnBehalfOfUsername();
  int32_t doConfirmOnBehalfOfUsername();
  int32_t doValidateAuthenticationToken();
  int32_t doValidateDeviceDetails();
  int32_t doAcceptEULA();
  int32_t doCreateAgentInstallURL();
  int32_t doAcceptWelcomeMessage();
  int32_t doValidateStagingModeSelector();
  int32_t doGetPostSamlEnrollmentStep();
  errorutil::Error saveAgentSettings();

  std::unique_ptr<databaseutil::IDBHandleFactory> genericData_;
};

// Runs the steps from the first until the server declares the device enrolled.
errorutil::Error registerDevice(registerBusiness& business);

// The challenge and the settings URL of a settings string.
struct ServerInfo {
  std::string challenge;
  std::string url;
};
ServerInfo parseServerInfoURL(std::string_view settings);

}  // namespace enroll
