/*
 * Carries out the enroll command from its first checks to the closing message. Execute either
 * hands a SAML callback to an enrollment that is already running, or marks one as in progress,
 * runs it and removes the mark whatever the outcome. The native way asks for missing answers,
 * stores the proxy, brings the server address into https form and starts the step conversation;
 * the open way takes none of the command's values. After either succeeds, a first check-in is sent
 * and the agent is restarted.
 */
#include "qenDuvoUtil/enroll_command.h"

#include <iostream>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/httputil/url.h"
#include "commonUtils/processutil/procname.h"
#include "databaseutil/handle.h"
#include "datainterface/agentsettings.h"
#include "datainterface/enrollment.h"
#include "datainterface/secret.h"
#include "logger/logger.h"
#include "qenDuvoAgent/beacon/beacon.h"
#include "qenDuvoAgent/sampler/sampler.h"
#include "qenDuvoUtil/agent.h"
#include "qenDuvoUtil/devicekey/devicekey.h"
#include "qenDuvoUtil/enroll/enroll.h"
#include "qenDuvoUtil/open_enrollment.h"
#include "qenDuvoUtil/options.h"
#include "qenDuvoUtil/prologue.h"

namespace qenduvoutil {
namespace {

using databaseutil::DBTable;
using databaseutil::KeyValue;

constexpr std::string_view kPrefix = "Enroll";
constexpr char kFailedLine[] = "Enrollment failed. Please check the logs under /var/log/qen-duvo";

// Asks for what the command line left out.
void inputEnrollmentInfo(EnrollCommand& command, const enroll::Terminal& terminal) {
  if (command.Server.empty()) {
    terminal.print("Enter Server: ");
    command.Server = terminal.input("Server");
  }
  // A token makes the question needless, because it is copied into GroupID at the end. It also
  // replaces a group given along with it.
  if (command.GroupID.empty() && command.AuthToken.empty()) {
    terminal.print("Enter OrganizationGroup: ");
    command.GroupID = terminal.input("GroupID");
  }
  // The proxy itself is never asked for; only when one was named are its missing user name and
  // password requested.
  if (!command.ProxyServer.empty()) {
    if (command.ProxyUserName.empty()) {
      terminal.print("Enter Proxy UserName: ");
      command.ProxyUserName = terminal.input("UserName");
    }
    if (command.ProxyPassword.empty()) {
      terminal.print("Enter Proxy Password: ");
      command.ProxyPassword = terminal.input("Password");
      terminal.print("\n");
    }
  }
  // The server takes a token in place of the group.
  if (!command.AuthToken.empty()) command.GroupID = command.AuthToken;
}

// Takes the command by value, so the answers typed at the prompts stay in this copy and do not
// change the object that Execute runs on.
errorutil::Error nativeEnrollment(EnrollCommand command) {
  inputEnrollmentInfo(command, enroll::StandardTerminal());
  // Stored before the first step is posted. A failure is logged and the enrollment still goes
  // ahead.
  if (!command.ProxyServer.empty()) {
    if (auto err = updateProxyInfo(command)) logger::E("startEnrollment: {}", err);
  }
  // A prompt can return an empty text, for instance at the end of the input, so both are tested
  // after asking. User name and password are not tested, because the login step asks for them if
  // the server wants them.
  if (command.GroupID.empty() || command.Server.empty()) {
    PrintResult("Enrollment failed. missing argument");
    logger::E("startEnrollment: missing argument");
    return errorutil::Errorf("qenDuvoUtil.startEnrollment", "enrollment failed, missing argument");
  }
  auto [server, parseErr] = parseURL(command.Server);
  if (parseErr) {
    PrintResult(kFailedLine);
    return errorutil::Wrap("nativeEnrollment", parseErr);
  }
  if (auto err = enroll::Enroll(command.GroupID, command.UserName, command.Password, server)) {
    logger::E("Failed to complete the device enrollment: {}", err);
    PrintResult(kFailedLine);
    return err;
  }
  return {};
}

// The first check-in and sample go out at once rather than when the agent's jobs come due.
void triggerManualCheckin() {
  // Both are tried, whatever becomes of the first, and failures are only logged: the device is
  // enrolled by now and the command's result does not depend on them.
  if (auto err = beacon::SendBeacon()) logger::E("triggerManualCheckin: {}", err);
  if (auto err = sampler::CollectAndTransmitSample({sampler::SampleType::All})) {
    logger::E("triggerManualCheckin: {}", err);
  }
}

errorutil::Error startEnrollment(const EnrollCommand& command) {
  // An enrolled device is reported as success, so running the command twice does no harm to a
  // script that looks at the status.
  if (datainterface::IsEnrolled()) {
    PrintResult("Device is already enrolled");
    logger::I("Device is already enrolled");
    return {};
  }
  // Stands after the enrolled check, so no key is generated on an enrolled device, and before the
  // prompts, so a failure ends the command before the user is asked for anything.
  if (auto err = cryptoutil::GenerateAESKey()) return errorutil::Wrap("applyprofile", err);
  if (auto err = command.OpenEnroll ? openEnrollment() : nativeEnrollment(command)) {
    logger::E("enrollment failed: {}", err);
    return err;
  }
  triggerManualCheckin();
  // If the restart fails, a plain start is tried. Neither outcome changes the command's result.
  if (auto err = restartService()) {
    logger::E("failed to restart service: {}", err);
    (void)startService();  // logs its own failure
  }
  // The stored state is asked again, and the closing lines are printed only when it says that the
  // device is enrolled.
  if (datainterface::IsEnrolled()) {
    logger::I("Enrollment completed successfully, device uuid: {}", datainterface::GetDeviceUUID());
    PrintResult("Corvane Duvo enrollment completed successfully.");
    PrintResult("For privacy related information regarding this product, see " +
                errorutil::JoinPath({configutil::ShareDirectory(), "PrivacyPolicy.txt"}));
  }
  return {};
}

errorutil::Error processEnrollCommand(const EnrollCommand& command) {
  errorutil::Error err = startEnrollment(command);
  if (err) {
    logger::E("EnrollCommand.processEnrollCommand: {}", err);
    logger::E("EnrollCommand.Execute: {}", err);
  }
  return err;
}

}  // namespace

errorutil::Result<std::string> parseURL(std::string text) {
  constexpr std::string_view kParsePrefix = "parseURL";
  if (text.empty()) return {{}, errorutil::Wrap(kParsePrefix, errorutil::ErrEmptyArguments)};
  if (text.starts_with("http://")) text.erase(0, 7);
  if (!text.starts_with("https://")) text.insert(0, "https://");
  auto [url, err] = httputil::ParseURL(text);
  return {std::move(text), errorutil::Wrap(kParsePrefix, err)};
}

errorutil::Error updateProxyInfo(const EnrollCommand& command) {
  constexpr std::string_view kProxyPrefix = "updateProxyInfo";
  if (command.ProxyServer.empty()) return errorutil::Errorf(kProxyPrefix, "empty proxy server info");
  auto [settings, handleErr] = databaseutil::NewDBHandle(DBTable::AgentSettings);
  if (!handleErr) handleErr = settings->Initialize();
  if (handleErr) {
    logger::E("updateProxyInfo: {}", handleErr);
    return errorutil::Wrap(kProxyPrefix, handleErr);
  }
  // Old values go first, so that a proxy given without a user name or password does not inherit
  // those of the former one. The results are ignored because a key need not be there.
  for (const char* key : {"Beacon.ProxyName", "Beacon.UserName", "Beacon.Password"}) (void)settings->Delete(key);
  if (auto err = settings->Insert(KeyValue{"Beacon.ProxyName", command.ProxyServer})) {
    return errorutil::Wrap(kProxyPrefix, err);
  }
  errorutil::Error result;
  if (!command.ProxyUserName.empty()) result = settings->Insert(KeyValue{"Beacon.UserName", command.ProxyUserName});
  if (!command.ProxyPassword.empty()) {
    // The password is stored only in concealed form; if concealing fails, nothing is inserted for
    // it and that error is the result.
    auto [concealed, err] = datainterface::ConcealSecret(command.ProxyPassword);
    result = err ? err : settings->Insert(KeyValue{"Beacon.Password", concealed});
  }
  return errorutil::Wrap(kProxyPrefix, result);
}

// Only "1" sets the mark. Any other value just removes it, so a finished enrollment leaves no
// entry behind, and an existing one is deleted before the new one is inserted.
errorutil::Error setEnrollmentProgressStatus(const std::string& value) {
  constexpr std::string_view kStatusPrefix = "setEnrollmentProgressStatus";
  auto [data, err] = databaseutil::NewDBHandle(DBTable::GenericData);
  if (!err) err = data->Initialize();
  if (err) return errorutil::Wrap(kStatusPrefix, err);
  (void)data->Delete(datainterface::kEnrollmentInProgress);
  if (value != "1") return {};
  return errorutil::Wrap(kStatusPrefix, data->Insert(KeyValue{datainterface::kEnrollmentInProgress, value}));
}

errorutil::Error writeSamlToken(const std::string& callback) {
  return errorutil::Wrap("writeSamlToken", enroll::WriteSamlHandOver(callback));
}

errorutil::Error EnrollCommand::Execute(const Args&) {
  // Without root rights the command goes on only while the agent is running; root needs no running
  // agent.
  if (!IsRootUser() && !processutil::IsRunning(kAgentProcessName)) {
    return errorutil::Errorf(kPrefix,
                             "Enrollment requires that the QEN Duvo service is running. Please restart your device or "
                             "start the service using sudo qenDuvoUtil service --start");
  }
  // A stale mark left by a killed command does not block: another tool process must run too,
  // as root; this one may be the desktop user's, handing over the SAML callback.
  if (datainterface::IsEnrollmentInProgress() && processutil::OtherProcessRuns("qenDuvoUtil")) {
    // Writes the file that the running enrollment waits for in samlCallback, then ends with the
    // result of that write. The progress mark is left alone, since it belongs to the other
    // process.
    if (!SamlCB.empty()) return writeSamlToken(SamlCB);
    logger::I("Execute: Enrollment already in progress");
    return errorutil::Errorf(kPrefix, "Enrollment is already in progress, skipping...");
  }
  // A failure to set the mark is logged and does not stop the enrollment.
  if (auto err = setEnrollmentProgressStatus("1")) logger::E("Execute: {}", err);
  // The error is held back rather than returned at once, so that the mark is removed after a
  // failure as well as after success.
  const errorutil::Error failure = processEnrollCommand(*this);
  if (auto err = setEnrollmentProgressStatus("0")) logger::E("Execute: {}", err);
  // The lines printed so far tell the user what happened; the status tells a script.
  return errorutil::Wrap(kPrefix, failure);
}

}  // namespace qenduvoutil
