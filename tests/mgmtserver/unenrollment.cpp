/*
 * Registers two signed POST endpoints that record what the device sends and reply as last told.
 * Server tasks and the test share the fields under one mutex, and the handlers hold `this`, so the
 * object must outlive their use by the server.
 */
#include "tests/mgmtserver/unenrollment.h"

#include "tests/mgmtserver/signature.h"

namespace mgmtserver {

void Unenrollment::Serve(Server& server, const std::string& key) {
  server.Handle("POST", kUnenrollPattern, Signed(key, [this](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex_);
    // Group 1 is the platform, group 2 the device id: ".../platform/5/uid/abc/command/unenroll"
    // records "abc".
    notices_.push_back(request.matches[2].str());
    response.status = answer_.status;
    if (!answer_.errorMessage.empty()) response.set_header("X-Sk-Error-Message", answer_.errorMessage);
  }));
  server.Handle("POST", kProcessorPath, Signed(key, [this](const httplib::Request&, httplib::Response& response) {
    const std::lock_guard lock(mutex_);
    ++processorCalls_;
    response.status = 200;
  }));
}

void Unenrollment::Answer(UnenrollAnswer answer) {
  const std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<std::string> Unenrollment::Notices() const {
  const std::lock_guard lock(mutex_);
  return notices_;
}

size_t Unenrollment::ProcessorCalls() const {
  const std::lock_guard lock(mutex_);
  return processorCalls_;
}

}  // namespace mgmtserver
