/*
 * Registers and unregisters the device with the remote-support application, ignoring the argument.
 * Unregistering runs raised, publishes an event for either outcome and fills the reply only on
 * success, while registering clears the reply and answers through its error alone.
 */
#include "qenDuvoAgent/agent/tandro_operations.h"

#include "commonUtils/tandroutil/tandroutil.h"
#include "logger/logger.h"
#include "qenDuvoAgent/agent/raised.h"

namespace agent {

errorutil::Error UnregisterTandro(const std::string&, std::string& reply) {
  auto err = Raised([] {
    auto unregistered = tandroutil::UnregisterWithTandro();
    if (unregistered) {
      tandroutil::PublishTandroEvent(tandroutil::kUnregisterFailed, "UnregisterTandro");
      logger::E("Attempt to unregister with tandro failed: {}", unregistered);
    } else {
      tandroutil::PublishTandroEvent(tandroutil::kUnregistered, "UnregisterTandro");
    }
    return unregistered;
  });
  if (!err) reply = tandroutil::kUnregistered;
  return err;
}

errorutil::Error RegisterTandro(const std::string&, std::string& reply) {
  reply.clear();
  return tandroutil::RegisterUnlessRegistered("RegisterTandro");
}

}  // namespace agent
