/*
 * Accepts loopback connections on one thread and gives each its own thread, which reads a request
 * head, records it, and then either relays a tunnel or sends a refusal. The mutex guards the
 * recorded requests, the open descriptors and the list of threads. Shutdown rests on an eventfd
 * that the polling loops watch and on shutting down the tracked sockets, which frees threads
 * blocked in a read.
 */
#include "tests/mgmtserver/connectproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace mgmtserver {
namespace {

constexpr size_t kMaxHead = 64 * 1024;

// A send may take only part of the data, so the view shrinks until it is empty; MSG_NOSIGNAL turns
// a closed peer into a false result instead of a SIGPIPE.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

ProxyRequest ParseHead(const std::string& head) {
  ProxyRequest request;
  size_t start = 0;
  // Stops at an empty line or at text without a closing CRLF, so the caller must keep the CRLF of
  // the last field. "Host: a:443" becomes the pair "Host" and "a:443"; a field with nothing after
  // its colon keeps an empty value.
  for (size_t end; (end = head.find("\r\n", start)) != std::string::npos && end > start; start = end + 2) {
    const std::string line = head.substr(start, end - start);
    if (request.line.empty()) {
      request.line = line;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of(' ', colon + 1);
    request.headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
  }
  return request;
}

int ConnectTo(const std::string& authority) {
  const size_t colon = authority.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = authority.substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(authority.substr(colon + 1))));
  // Every name leads to the loopback address, so tests can use names no resolver knows.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways until one side closes or the proxy stops.
void Relay(int a, int b, int wake) {
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 || fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      // A hangup or error also sets revents; recv then reports it and ends the relay in both
      // directions.
      if (fds[i].revents == 0) continue;
      const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(i == 0 ? b : a, {buffer, static_cast<size_t>(n)})) return;
    }
  }
}

}  // namespace

std::optional<std::string> ProxyRequest::Header(std::string_view name) const { return FindField(headers, name); }

ConnectProxy::ConnectProxy() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_ = eventfd(0, EFD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still zero, so the kernel picks a free one and getsockname reads it
  // back.
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 64);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses both descriptors at once.
  acceptor_ = std::thread([this] { Accept(); });
}

ConnectProxy::~ConnectProxy() {
  // Nothing reads this count back, so wake_ stays readable and ends the poll in Accept and in each
  // Relay.
  const uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  // Once the acceptor is gone, no thread is added to connections_, and the joins below can walk it
  // without the lock.
  acceptor_.join();
  {
    // The lock must be released before the joins, since a finishing Serve takes it in Track.
    std::lock_guard lock(mutex_);
    for (const int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& connection : connections_) connection.join();
  close(listener_);
  close(wake_);
}

std::string ConnectProxy::URL(std::string_view credentials) const {
  std::string url = "http://";
  if (!credentials.empty()) url += std::string(credentials) + "@";
  return url + "127.0.0.1:" + std::to_string(port_);
}

std::vector<ProxyRequest> ConnectProxy::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ProxyRequest> ConnectProxy::WaitForRequests(size_t count) const {
  std::unique_lock lock(mutex_);
  // After ten seconds the wait gives up and fewer than `count` requests may be returned, so
  // callers check the size.
  arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
  return requests_;
}

void ConnectProxy::Track(int fd, bool open) {
  std::lock_guard lock(mutex_);
  if (open) {
    open_.push_back(fd);
  } else {
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  }
}

void ConnectProxy::Accept() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Tracked before its thread starts; otherwise a quick Serve could untrack the descriptor first
    // and leave a stale entry behind.
    Track(client, true);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { Serve(client); });
  }
}

void ConnectProxy::Serve(int client) {
  std::string head;
  char buffer[4096];
  // The limit is tested before each read, so a head can reach at most 65535 + 4096 bytes. Without
  // a blank line in it, nothing is recorded and the connection closes unanswered.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  const size_t end = head.find("\r\n\r\n");
  if (end != std::string::npos) {
    ProxyRequest request = ParseHead(head.substr(0, end + 2));
    const bool tunnel = request.line.starts_with("CONNECT ");
    // "CONNECT " is 8 characters long: in "CONNECT a:443 HTTP/1.1" the next space is at 13, which
    // leaves the 5 characters "a:443".
    const std::string authority = tunnel ? request.line.substr(8, request.line.find(' ', 8) - 8) : "";
    if (!tunnel) {
      request.body = head.substr(end + 4);
      const size_t length = std::stoul(request.Header("Content-Length").value_or("0"));
      while (request.body.size() < length) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<size_t>(n));
      }
    }
    {
      // Recorded before any answer goes out, so a client that has its answer can already find its
      // request in Requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    arrived_.notify_all();
    const int upstream = tunnel ? ConnectTo(authority) : -1;
    if (upstream >= 0) {
      Track(upstream, true);
      if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
        const std::string early = head.substr(end + 4);  // bytes sent ahead of our answer
        // Relay reads only from the sockets, so bytes that arrived along with the head have to be
        // forwarded first.
        if (early.empty() || SendAll(upstream, early)) Relay(client, upstream, wake_);
      }
      Track(upstream, false);
      close(upstream);
    } else {
      SendAll(client, tunnel ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                             : "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    }
  }
  // Untracked before closing, because the number may be reused at once and the destructor would
  // then shut down an unrelated descriptor.
  Track(client, false);
  close(client);
}

}  // namespace mgmtserver
