#include "tests/mgmtserver/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace mgmtserver {
namespace {

// The record of the request this worker thread is serving: the body is read only after the
// request was recorded, so the endpoint's wrapper adds it.
thread_local size_t tCurrentRequest = 0;

std::unique_ptr<httplib::Server> MakeServer(const ServerOptions& options) {
  if (!options.tls) return std::make_unique<httplib::Server>();
  const Identity identity = options.ca->Issue(options.names);
  const int maxVersion = options.maxTLSVersion;
  return std::make_unique<httplib::SSLServer>([identity, maxVersion](SSL_CTX& context) {
    if (SSL_CTX_use_certificate(&context, identity.certificate.get()) != 1) return false;
    if (SSL_CTX_use_PrivateKey(&context, identity.key.get()) != 1) return false;
    if (maxVersion != 0) {
      // Old protocols need the lowest security level to be offered at all.
      SSL_CTX_set_security_level(&context, 0);
      SSL_CTX_set_cipher_list(&context, "DEFAULT:@SECLEVEL=0");
      if (SSL_CTX_set_min_proto_version(&context, 0) != 1) return false;
      if (SSL_CTX_set_max_proto_version(&context, maxVersion) != 1) return false;
    }
    return true;
  });
}

// Ends the server's side of every connection still open on `port`: a worker keeping a
// connection alive otherwise waits out the keep-alive time after the server stopped.
void ShutDownConnections(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
      continue;
    }
    shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

RecordedRequest Record(const httplib::Request& request) {
  const size_t question = request.target.find('?');
  RecordedRequest record{request.method, request.target.substr(0, question), "", {}, request.body, request.remote_port};
  if (question != std::string::npos) record.query = request.target.substr(question + 1);
  for (const auto& field : request.headers) record.headers.push_back(field);
  return record;
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const { return FindField(headers, name); }

Server::Server(ServerOptions options) : options_(std::move(options)), server_(MakeServer(options_)) {
  if (!Valid()) return;
  server_->set_keep_alive_max_count(100000);
  server_->set_tcp_nodelay(true);  // a reply's head and body go out without waiting for an ACK
  // A kept connection holds a worker until this runs out (the destructor ends it sooner).
  server_->set_keep_alive_timeout(1);
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    RecordedRequest record = Record(request);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(record));
    tCurrentRequest = requests_.size() - 1;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) return;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is only heard once the accept loop runs.
  for (int waited = 0; !server_->is_running() && waited < 10000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Server::~Server() {
  if (server_) server_->stop();
  if (port_ > 0) ShutDownConnections(port_);
  if (thread_.joinable()) thread_.join();
}

Server& Server::Handle(const std::string& method, const std::string& pattern, Handler endpoint) {
  Handler handler = [this, endpoint = std::move(endpoint)](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      requests_.at(tCurrentRequest).body = request.body;
    }
    endpoint(request, response);
  };
  if (method == "GET") server_->Get(pattern, std::move(handler));
  else if (method == "POST") server_->Post(pattern, std::move(handler));
  else if (method == "PUT") server_->Put(pattern, std::move(handler));
  else if (method == "PATCH") server_->Patch(pattern, std::move(handler));
  else if (method == "DELETE") server_->Delete(pattern, std::move(handler));
  return *this;
}

std::string Server::URL(std::string_view path) const {
  return (options_.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> Server::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t Server::ConnectionCount() const {
  std::set<int> ports;
  for (const RecordedRequest& request : Requests()) ports.insert(request.remotePort);
  return ports.size();
}

}  // namespace mgmtserver
