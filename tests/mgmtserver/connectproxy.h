#pragma once
// Stand-in for an HTTP proxy that opens tunnels: it records the head of every request (the
// CONNECT line and its fields), answers CONNECT with 200 and relays bytes both ways. Every
// host name it is asked for leads to 127.0.0.1. Any other request is recorded whole, as it
// came (empty fields too), and answered 405: a capture of exactly what a client sends.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/mgmtserver/fields.h"

namespace mgmtserver {

struct ProxyRequest {
  std::string line;  // "CONNECT 127.0.0.1:443 HTTP/1.1"
  Fields headers;
  std::string body;  // of a request that is not CONNECT, as long as its Content-Length says

  std::optional<std::string> Header(std::string_view name) const;
};

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>", or with "user:password@" when credentials are given.
  std::string URL(std::string_view credentials = "") const;

  std::vector<ProxyRequest> Requests() const;
  // Waits (briefly, bounded) until `count` requests have arrived; the requests seen.
  std::vector<ProxyRequest> WaitForRequests(size_t count) const;

 private:
  void Accept();
  void Serve(int client);
  void Track(int fd, bool open);

  int listener_ = -1;
  int wake_ = -1;  // eventfd written to stop everything
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<ProxyRequest> requests_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace mgmtserver
