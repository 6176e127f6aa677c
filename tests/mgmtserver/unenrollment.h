#pragma once
// The server's side of an unenroll: the device's notice that it leaves management, answered as
// a test chooses (200, then the device asks the command processor once; 403 with the reason in
// "X-Sk-Error-Message"; any other status), and that command-processor call. Every notice is
// kept.

#include <mutex>
#include <string>
#include <vector>

#include "tests/mgmtserver/server.h"

namespace mgmtserver {

// "/deviceservices/skmdmsdk/v1/platform/<platform>/uid/<device id>/command/unenroll"
inline constexpr char kUnenrollPattern[] = "/deviceservices/skmdmsdk/v1/platform/([0-9]+)/uid/([^/]+)/command/unenroll";
inline constexpr char kProcessorPath[] = "/deviceservices/skmdmsdk/v3/processor";

struct UnenrollAnswer {
  int status = 200;
  std::string errorMessage;  // sent as "X-Sk-Error-Message" when not empty
};

class Unenrollment {
 public:
  // Answers signed POSTs on `server`; a request not signed with `key` gets 401.
  void Serve(Server& server, const std::string& key);

  // What every notice from now on is answered with.
  void Answer(UnenrollAnswer answer);

  // The device id of every notice, in order.
  std::vector<std::string> Notices() const;
  // How often the command processor was called.
  size_t ProcessorCalls() const;

 private:
  mutable std::mutex mutex_;
  UnenrollAnswer answer_;
  std::vector<std::string> notices_;
  size_t processorCalls_ = 0;
};

}  // namespace mgmtserver
