#pragma once
// Stand-in for the management server: an HTTPS (or plain HTTP) server on 127.0.0.1 with a
// port chosen by the system. Tests add the endpoints they need with Handle; every request
// that arrives is recorded, so a test can assert exactly what the agent sent.

#include <httplib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/mgmtserver/fields.h"

#include "tests/mgmtserver/testca.h"

namespace mgmtserver {

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent (not decoded), without the query
  std::string query;  // the text after "?", empty when none
  Fields headers;  // fields with an empty value are not kept
  std::string body;  // recorded for requests that reach an endpoint
  int remotePort = 0;  // one value per client connection

  // The first value of the field, the name compared without regard to letter case.
  std::optional<std::string> Header(std::string_view name) const;
};

struct ServerOptions {
  bool tls = true;
  const TestCA* ca = nullptr;  // issuer of the server certificate; required with tls
  std::vector<std::string> names = {"127.0.0.1", "localhost"};  // names the certificate holds
  int maxTLSVersion = 0;  // e.g. TLS1_1_VERSION: offer nothing newer; 0: the library's range
  int port = 0;           // on 127.0.0.1; 0: chosen by the system
};

// What arrived of `request` (its body once the request has reached an endpoint).
RecordedRequest Record(const httplib::Request& request);

// A port on 127.0.0.1 on which nothing listens (bound, then released).
int ClosedPort();

class Server {
 public:
  using Handler = httplib::Server::Handler;

  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // False when the TLS setup was refused (an old protocol the library no longer serves).
  bool Valid() const { return server_ != nullptr && server_->is_valid(); }

  // Answers `method` requests whose path matches the regular expression `pattern`.
  Server& Handle(const std::string& method, const std::string& pattern, Handler handler);

  // The port listened on; 0 or below when it could not be bound.
  int Port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string URL(std::string_view path = "") const;

  std::vector<RecordedRequest> Requests() const;
  // Client connections that carried at least one request.
  size_t ConnectionCount() const;

  httplib::Server& Raw() { return *server_; }

 private:
  ServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace mgmtserver
