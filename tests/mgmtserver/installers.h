#pragma once
// Installer files at their source URLs, as the device gateway's blob store hands them out:
// a signed GET of a path that a test put a file at answers 200 with the file and its size;
// any other path 404. Serve it on an HTTPS server and on a plain-HTTP one to show both schemes.

#include <map>
#include <mutex>
#include <string>

#include "tests/mgmtserver/server.h"

namespace mgmtserver {

class InstallerFiles {
 public:
  // Answers signed GETs below "/blobs/" on `server`; a request not signed with `key` gets 401.
  void Serve(Server& server, const std::string& key);

  // What a GET of `path` (below "/blobs/") is answered with from now on: `content` with
  // `status`.
  void Put(const std::string& path, std::string content, int status = 200);

 private:
  struct File {
    std::string content;
    int status = 200;
  };
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
};

}  // namespace mgmtserver
