/*
 * Stores services by name and resolves a request's method text to the operation to run, with one
 * mutex guarding both registration and lookup.
 */
#include "qenDuvoAgent/commandsocket/services.h"

namespace commandsocket {

errorutil::Error ServiceTable::Register(Service service) {
  if (service.name.empty()) return errorutil::Error("rpc.Register: no service name");
  if (service.operations.empty()) {
    return errorutil::Errorf("rpc.Register", "service {} has no operations", service.name);
  }
  std::lock_guard lock(mutex_);
  if (services_.contains(service.name)) {
    return errorutil::Errorf("rpc", "service already defined: {}", service.name);
  }
  // Copied first because the next call moves from service, and reading its name there would depend
  // on evaluation order.
  std::string name = service.name;
  services_.emplace(std::move(name), std::move(service));
  return {};
}

errorutil::Result<Operation> ServiceTable::Find(std::string_view serviceMethod) const {
  // The last dot separates the parts: "a.b.c" is operation "c" of service "a.b".
  const size_t dot = serviceMethod.rfind('.');
  if (dot == std::string_view::npos) {
    return {{}, errorutil::Errorf("rpc", "service/method request ill-formed: {}", serviceMethod)};
  }
  std::lock_guard lock(mutex_);
  auto service = services_.find(serviceMethod.substr(0, dot));
  if (service == services_.end()) {
    return {{}, errorutil::Errorf("rpc", "can't find service {}", serviceMethod)};
  }
  auto operation = service->second.operations.find(serviceMethod.substr(dot + 1));
  if (operation == service->second.operations.end()) {
    return {{}, errorutil::Errorf("rpc", "can't find method {}", serviceMethod)};
  }
  // Returns a copy, so the caller runs the operation after the lock is released.
  return {operation->second, {}};
}

}  // namespace commandsocket
