/*
 * Tests by a bare TCP connection whether a request's server, or the proxy before it, can be
 * dialled, and runs the retry loop around such a test. IsHostReachable settles the proxy, parses
 * the addresses and gives connecting and writing one common deadline. WaitForHost knows neither
 * sockets nor clocks: it takes the probe and the pause as functions, and PauseBetweenProbes
 * supplies the pause that can be replaced for the whole process.
 */
#include "commonUtils/httputil/reachability.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/httputil/dial.h"
#include "commonUtils/httputil/proxy.h"
#include "commonUtils/sysutil/file.h"
#include "commonUtils/httputil/url.h"
#include "logger/logger.h"

namespace httputil {
namespace {

using Clock = SteadyClock;
constexpr std::chrono::seconds kProbeTimeout{3};

void Sleep(std::chrono::seconds pause) { std::this_thread::sleep_for(pause); }

// Atomic, so that one thread can replace the pause while another is about to call it.
std::atomic<ProbePause> probePause{&Sleep};

std::string Unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Never negative, because poll takes a negative timeout as a wait without end; 0 makes it look
// once and return.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A connected socket, or -1 when no address of the host answers before the deadline.
int Dial(const std::string& host, const std::string& port, Clock::time_point deadline) {
  // The zeroed family is AF_UNSPEC, so the lookup may give both IPv4 and IPv6 addresses.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  if (getaddrinfo(Unbracketed(host).c_str(), port.c_str(), &hints, &addresses) != 0) return -1;
  int connected = -1;
  // All addresses draw on the same deadline: time spent on one that does not answer is lost to
  // those after it.
  for (addrinfo* a = addresses; a != nullptr && connected < 0 && RemainingMs(deadline) > 0; a = a->ai_next) {
    connected = DialAddress(a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr, a->ai_addrlen, deadline);
  }
  freeaddrinfo(addresses);
  return connected;
}

bool WriteAll(int fd, const std::string& text, Clock::time_point deadline) {
  for (size_t done = 0; done < text.size();) {
    // With MSG_NOSIGNAL a connection closed by the peer gives an error here instead of a SIGPIPE,
    // which by default ends the process.
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    pollfd waiting{fd, POLLOUT, 0};
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // A full send buffer (EAGAIN) is waited out for the time left; a result of 0 means the
    // deadline came first, and the write fails.
    const int ready = poll(&waiting, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) return false;
  }
  return true;
}

void Close(sysutil::File& connection) {
  if (const errorutil::Error err = connection.Close()) logger::E("httputil.IsHostReachable: {}", err);
}

}  // namespace

bool IsHostReachable(const std::string& url, const SettingsSource& settings) {
  std::string proxyText;
  std::string authorization;
  // A failed read of the settings counts like an empty server: both fall back to the environment,
  // and the settings' authorization is then not used.
  if (auto [info, err] = settings.proxyInfo(); !err && !info.server.empty()) {
    proxyText = std::move(info.server);
    authorization = std::move(info.authorization);
  } else {
    proxyText = AnyEnvironmentProxy();
  }
  URL proxy;
  if (!proxyText.empty()) {
    auto [parsed, err] = ParseURL(proxyText, "http");
    if (err) {
      logger::E("httputil.IsHostReachable: failed to parsing proxy URL: error {}", err);
      return false;
    }
    proxy = std::move(parsed);
    // User information in the proxy URL only fills in for a missing authorization; one from the
    // settings wins.
    if (authorization.empty()) authorization = BasicAuthorizationFromURL(proxy);
  }
  const auto [target, err] = ParseURL(url);
  if (err) {
    logger::E("httputil.IsHostReachable: failed to parse url: {}, error: {} ", RedactURL(url), err);
    return false;
  }
  const std::string address = target.host + ":" + PortOrDefault(target);
  const Clock::time_point deadline = Clock::now() + kProbeTimeout;
  if (proxyText.empty()) {
    sysutil::File connection(Dial(target.host, PortOrDefault(target), deadline));
    if (!connection) return false;
    Close(connection);
    return true;
  }
  sysutil::File connection(Dial(proxy.host, PortOrDefault(proxy), deadline));
  if (!connection) return false;
  // The CONNECT line needs a port, but Host repeats it only if the URL wrote one: https to host h
  // without a port gives "CONNECT h:443" and "Host: h".
  const std::string hostAsWritten = target.port.empty() ? target.host : address;
  std::string request = "CONNECT " + address + " HTTP/1.1\r\nHost: " + hostAsWritten + "\r\n";
  if (!authorization.empty()) request += "Proxy-Authorization: " + authorization + "\r\n";
  request += "\r\n";
  const bool written = WriteAll(connection.Fd(), request, deadline);
  Close(connection);
  return written;
}

void SetProbePause(ProbePause pause) { probePause = pause != nullptr ? pause : &Sleep; }

void PauseBetweenProbes() { probePause.load()(kNetworkProbePause); }

namespace detail {

// When all ten probes fail, the 5 second pauses alone add up to 50 seconds, and the probes' own
// time comes on top.
bool WaitForHost(const std::function<bool()>& probe, const std::function<void()>& pause) {
  for (int attempt = 0; attempt < kNetworkProbes; ++attempt) {
    if (probe()) return true;
    pause();
  }
  return false;
}

}  // namespace detail
}  // namespace httputil
