/*
 * Registers the device with the remote-support application, and runs the two server commands that
 * need this registration. The register command takes the host and environment from its payload,
 * drops an existing registration, registers anew and then stores both names. The start command
 * reads those names back when the device is not enrolled, registers with them, and then asks the
 * application to connect. Nothing is kept in memory between calls: the state lies in the
 * AgentSettings table and in the application, which is asked for its enrollment before a command
 * acts on it.
 */
#include "commonUtils/tandroutil/tandroutil.h"

#include "databaseutil/handle.h"
#include "datainterface/genericdata.h"
#include "datainterface/settingsstore.h"
#include "logger/logger.h"
#include "qenTandro/qenTandro.h"
#include "qenDuvoAgent/core/core.h"

namespace tandroutil {
namespace {

constexpr int32_t kTandroEvent = 867;
// These two names are both the JSON keys of the register command and the row names in
// AgentSettings. Changing one would also cut off the values already stored under it.
constexpr char kHostKey[] = "ThirdPartyRemoteManagementHostName";
constexpr char kEnvironmentKey[] = "ThirdPartyRemoteManagementEnvironmentName";

std::string RegisterFailed(std::string_view host, std::string_view environment) {
  return fmt::format("Failed to Register Corvane Tandro with host: {} and {}.", host, environment);
}

std::string Registered(std::string_view host, std::string_view environment) {
  return fmt::format("Successfully Registered Corvane Tandro with host: {} and {}.", host, environment);
}

}  // namespace

errorutil::Error UnregisterWithTandro(std::optional<processutil::RecordedIds> peer) {
  qenTandro::Client client;
  client.peer = peer;
  // Wrapping an empty error leaves it empty, so the test below still tells success from failure.
  auto err = errorutil::Wrap("UnregisterWithTandro", client.Unregister());
  if (err) logger::E("{}", err);
  return err;
}

// The environment travels as the tenant id and the host as the server. Success means only that the
// application accepted the request; RegisterWithStoredInfo asks for the enrollment afterwards.
errorutil::Error RegisterWithTandro(std::string_view host, std::string_view environment) {
  const qenTandro::RegistrationRequest request{.TenantID = std::string(environment),
                                               .EmmID = datainterface::GetDeviceID(),
                                               .Server = std::string(host)};
  logger::I("RegisterWithTandro: registration request: {}", qenTandro::LogText(request));
  return errorutil::Wrap("RegisterWithTandro", qenTandro::Client().Register(request));
}

// Callers must look at err before serverURL: a failed query leaves serverURL empty too, and would
// otherwise pass for a device that is not registered.
RegistrationStatus GetRegistrationInfo() {
  auto [info, err] = qenTandro::Client().GetRegistrationInfo();
  if (err) return {{}, {}, errorutil::Wrap("GetRegistrationInfo", err)};
  if (!info.IsEnrolled) return {};
  return {std::move(info.AnchorURL), std::move(info.TenantID), {}};
}

// The two names are separate writes, host first. When the second fails, the new host stays beside
// the old environment.
errorutil::Error StoreTandroInfo(std::string_view host, std::string_view environment) {
  constexpr std::string_view kPrefix = "StoreTandroInfo";
  auto settings = datainterface::NewTableHandle(databaseutil::DBTable::AgentSettings);
  if (auto err = settings->Initialize()) return errorutil::Wrap(kPrefix, err);
  // An AgentSettings insert replaces the value in one statement: the old name stays when it fails.
  if (auto err = settings->Insert(databaseutil::KeyValue{kHostKey, std::string(host)})) {
    return errorutil::Wrap(kPrefix, err);
  }
  return errorutil::Wrap(kPrefix, settings->Insert(databaseutil::KeyValue{kEnvironmentKey, std::string(environment)}));
}

TandroInfo FetchTandroInfo() {
  auto settings = datainterface::NewTableHandle(databaseutil::DBTable::AgentSettings);
  // The order of the keys decides the pair: the host comes first, the environment second.
  auto [names, err] = datainterface::ReadTwoTexts(*settings, kHostKey, kEnvironmentKey);
  if (err) return {{}, {}, errorutil::Wrap("FetchTandroInfo", err)};
  return {std::move(names.first), std::move(names.second), {}};
}

void PublishTandroEvent(std::string_view text, std::string_view logPrefix) {
  if (text.empty()) return;
  // A failed send is only logged, so it does not change the result of the command that reports the
  // event.
  if (auto err = core::PublishEventLog(kTandroEvent, text)) logger::E("{}: {}", logPrefix, err);
}

errorutil::Error RegisterWithStoredInfo(std::string_view prefix, std::string_view eventLogPrefix) {
  auto [host, environment, fetchErr] = FetchTandroInfo();
  if (fetchErr) {
    auto err = errorutil::Wrap(prefix, fetchErr);
    logger::E("{}", err);
    return err;
  }
  // Ends before any request reaches the application, and without an event.
  if (host.empty() || environment.empty()) {
    return errorutil::Errorf(prefix,
                             "the stored tandro info is contains empty values, can not proceed with registration");
  }
  if (auto err = RegisterWithTandro(host, environment)) {
    PublishTandroEvent(RegisterFailed(host, environment), eventLogPrefix);
    return errorutil::Wrap(prefix, err);
  }
  // An accepted request can still leave the device unenrolled, so only a server URL reported now
  // counts as success. With h and e stored and an empty URL, the failure event for h and e is
  // sent.
  const RegistrationStatus status = GetRegistrationInfo();
  // Neither outcome is known when the query fails, so no event is sent.
  if (status.err) return errorutil::Wrap(prefix, status.err);
  if (status.serverURL.empty()) {
    PublishTandroEvent(RegisterFailed(host, environment), eventLogPrefix);
    return errorutil::Errorf(prefix, "the device is not registered with tandro");
  }
  PublishTandroEvent(Registered(host, environment), eventLogPrefix);
  return {};
}

errorutil::Error RegisterUnlessRegistered(std::string_view prefix) {
  const RegistrationStatus status = GetRegistrationInfo();
  if (status.err) return errorutil::Wrap(prefix, status.err);
  if (!status.serverURL.empty()) return {};
  // The prefix is passed twice, so a failed event is logged under the caller's name too.
  return RegisterWithStoredInfo(prefix, prefix);
}

errorutil::Error handleRegisterRemoteManagementCmd(std::string_view payload) {
  constexpr std::string_view kPrefix = "handleRegisterRemoteManagementCmd";
  logger::I("{}: payload: {}", kPrefix, payload);
  // The last argument turns exceptions off: malformed text gives a discarded value, tested next,
  // instead of a throw.
  const auto settings = nlohmann::json::parse(payload, nullptr, false);
  if (settings.is_discarded()) return errorutil::Errorf(kPrefix, "decoding the JSON: invalid JSON");
  if (!settings.is_object()) return errorutil::Errorf(kPrefix, "decoding the JSON: not a JSON object");
  // A missing key and a value of another type both give an empty text, so
  // {"ThirdPartyRemoteManagementHostName":7} is refused by the same check as an empty name.
  // Calling get on the number would throw.
  const auto text = [&](const char* key) {
    const auto found = settings.find(key);
    return found != settings.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  const std::string host = text(kHostKey);
  const std::string environment = text(kEnvironmentKey);
  if (host.empty() || environment.empty()) {
    return errorutil::Errorf(kPrefix, "invalid remote management settings found: {}", payload);
  }

  const RegistrationStatus status = GetRegistrationInfo();
  if (status.err) return errorutil::Wrap(kPrefix, status.err);
  // The result of unregistering only chooses the event text; registration goes on either way. An
  // error converts to true, which is why the failure text comes first.
  if (!status.serverURL.empty()) PublishTandroEvent(UnregisterWithTandro() ? kUnregisterFailed : kUnregistered);
  if (auto err = RegisterWithTandro(host, environment)) {
    PublishTandroEvent(RegisterFailed(host, environment));
    return errorutil::Wrap(kPrefix, err);
  }
  PublishTandroEvent(Registered(host, environment));
  // Stored only after the application accepted the names, so a refused pair does not replace those
  // the start command reads. A failed write is just a warning because the registration itself
  // already stands.
  if (auto err = StoreTandroInfo(host, environment)) logger::W("{}: {}", kPrefix, err);
  return {};
}

errorutil::Error handleStartRemoteManagement() {
  constexpr std::string_view kPrefix = "handleStartRemoteManagement";
  const RegistrationStatus status = GetRegistrationInfo();
  if (status.err) return errorutil::Wrap(kPrefix, status.err);
  if (status.serverURL.empty()) {
    PublishTandroEvent("Corvane Tandro is not registered. So, trying to register it for first time.");
    logger::W("The device is not registered with tandro, attempting registration with stored info");
    // Returned as it is, since the error already carries kPrefix and another Wrap would repeat it.
    if (auto err = RegisterWithStoredInfo(kPrefix, "publishTandroEvent")) return err;
  }
  // Reached both by a device that was registered before and by one registered just now.
  if (auto err = qenTandro::Client().Connect()) {
    logger::E("{}: {}", kPrefix, err);
    PublishTandroEvent("Received failure response while connecting to Corvane Tandro.");
    return errorutil::Wrap(kPrefix, err);
  }
  PublishTandroEvent("Connection to Corvane Tandro app is successful.");
  return {};
}

}  // namespace tandroutil
