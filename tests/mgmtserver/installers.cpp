/*
 * Hands out files from a map keyed by request path: Put fills it, and the handler that Serve
 * registers reads it under the same mutex, since requests can arrive while a test changes the
 * files. The handler captures this object, which must outlive the serving.
 */
#include "tests/mgmtserver/installers.h"

#include "tests/mgmtserver/signature.h"

namespace mgmtserver {

void InstallerFiles::Serve(Server& server, const std::string& key) {
  const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(request.path);
    if (found == files_.end()) {
      response.status = 404;
      return;
    }
    response.status = found->second.status;
    // set_content sends the size as Content-Length.
    response.set_content(found->second.content, "application/octet-stream");
  };
  server.Handle("GET", "/blobs/.*", Signed(key, answer));
}

void InstallerFiles::Put(const std::string& path, std::string content, int status) {
  const std::lock_guard lock(mutex_);
  // A second Put for a path replaces both file and status; an error status is still sent with the
  // content.
  files_[path] = {std::move(content), status};
}

}  // namespace mgmtserver
