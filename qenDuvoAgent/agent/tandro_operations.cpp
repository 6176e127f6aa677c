#include "qenDuvoAgent/agent/tandro_operations.h"

#include "commonUtils/processutil/privileges.h"
#include "commonUtils/tandroutil/tandroutil.h"
#include "logger/logger.h"

namespace agent {

errorutil::Error UnregisterTandro(const std::string&, std::string& reply) {
  processutil::ElevatePrivileges();
  auto err = tandroutil::UnregisterWithTandro();
  if (err) {
    tandroutil::PublishTandroEvent(tandroutil::kUnregisterFailed, "UnregisterTandro");
    logger::E("Attempt to unregister with tandro failed: {}", err);
    processutil::DropPrivileges();
    return err;
  }
  tandroutil::PublishTandroEvent(tandroutil::kUnregistered, "UnregisterTandro");
  processutil::DropPrivileges();
  reply = tandroutil::kUnregistered;
  return {};
}

errorutil::Error RegisterTandro(const std::string&, std::string& reply) {
  constexpr std::string_view kPrefix = "RegisterTandro";
  reply.clear();
  const tandroutil::RegistrationStatus status = tandroutil::GetRegistrationInfo();
  if (status.err) return errorutil::Wrap(kPrefix, status.err);
  if (!status.serverURL.empty()) return {};  // registered already
  return tandroutil::RegisterWithStoredInfo(kPrefix, kPrefix);
}

}  // namespace agent
