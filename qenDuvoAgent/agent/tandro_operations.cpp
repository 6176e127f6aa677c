#include "qenDuvoAgent/agent/tandro_operations.h"

#include "commonUtils/tandroutil/tandroutil.h"
#include "logger/logger.h"
#include "qenDuvoAgent/agent/raised.h"
#include "qenDuvoAgent/core/core.h"

namespace agent {
namespace {

constexpr int32_t kTandroEvent = 867;
constexpr char kUnregistered[] = "Successfully Unregistered Corvane Tandro!";

void PublishEvent(std::string_view operation, const std::string& text) {
  if (auto err = core::PublishEventLog(kTandroEvent, text)) logger::E("{}: {}", operation, err);
}

}  // namespace

errorutil::Error UnregisterTandro(const std::string&, std::string& reply) {
  auto err = Raised([] {
    auto unregistered = tandroutil::UnregisterWithTandro();
    if (unregistered) {
      PublishEvent("UnregisterTandro", "Failed to Unregister Corvane Tandro.");
      logger::E("Attempt to unregister with tandro failed: {}", unregistered);
    } else {
      PublishEvent("UnregisterTandro", kUnregistered);
    }
    return unregistered;
  });
  if (!err) reply = kUnregistered;
  return err;
}

errorutil::Error RegisterTandro(const std::string&, std::string& reply) {
  constexpr std::string_view kPrefix = "RegisterTandro";
  reply.clear();
  if (auto status = tandroutil::GetRegistrationInfo(); status.err) {
    return errorutil::Wrap(kPrefix, status.err);
  } else if (!status.serverURL.empty()) {
    return {};  // registered already
  }
  auto [host, environment, fetchErr] = tandroutil::FetchTandroInfo();
  if (fetchErr) {
    auto err = errorutil::Wrap(kPrefix, fetchErr);
    logger::E("{}", err);
    return err;
  }
  if (host.empty() || environment.empty()) {
    return errorutil::Errorf(kPrefix, "the stored tandro info is contains empty values, can not proceed with registration");
  }
  const std::string failed = fmt::format("Failed to Register Corvane Tandro with host: {} and {}.", host, environment);
  if (auto err = tandroutil::RegisterWithTandro(host, environment)) {
    PublishEvent(kPrefix, failed);
    return errorutil::Wrap(kPrefix, err);
  }
  auto status = tandroutil::GetRegistrationInfo();
  if (status.err) return errorutil::Wrap(kPrefix, status.err);
  if (status.serverURL.empty()) {
    PublishEvent(kPrefix, failed);
    return errorutil::Errorf(kPrefix, "the device is not registered with tandro");
  }
  PublishEvent(kPrefix, fmt::format("Successfully Registered Corvane Tandro with host: {} and {}.", host, environment));
  return {};
}

}  // namespace agent
