#pragma once
// The services a command socket serves, each a named table of operations called as
// "<service>.<operation>".

#include "commonUtils/errorutil/error.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace commandsocket {

// One operation: its text argument in, its reply text out, an error on failure.
using Operation = std::function<errorutil::Error(const std::string& arg, std::string& reply)>;

struct Service {
  std::string name;
  std::map<std::string, Operation, std::less<>> operations;
};

class ServiceTable {
 public:
  // Fails for a service without a name or without operations, or a name already taken.
  errorutil::Error Register(Service service);
  // The operation that a request's method text names, or the error reply for it.
  errorutil::Result<Operation> Find(std::string_view serviceMethod) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Service, std::less<>> services_;
};

}  // namespace commandsocket
