#include "commonUtils/httputil/transport.h"

#include <openssl/ssl.h>

#include <algorithm>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/httputil/dial.h"
#include "logger/logger.h"

namespace httputil {
namespace {

// Idle connections, all hosts together: each idle handle of the pool keeps one.
constexpr size_t kMaxIdleConnections = 100;
constexpr long kIdleConnectionLifetimeSec = 90;
constexpr long kKeepAlivePeriodSec = 60;
constexpr int64_t kDefaultConnectTimeoutSec = 60;
// Longer settings values are cut to this: no dial waits a day, and the clock's and libcurl's
// arithmetic stay within their ranges.
constexpr int64_t kMaxConnectTimeoutSec = 24 * 3600;

constexpr int64_t kTLSHandshakeTimeoutSec = 60;

// Opens and connects the socket itself, so that the TCP connection has the connect time-out
// of the settings while libcurl's own limit also leaves the TLS handshake its full time.
curl_socket_t OpenSocket(void* connectTimeoutSec, curlsocktype, curl_sockaddr* address) noexcept {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(*static_cast<const int64_t*>(connectTimeoutSec));
  try {
    const int fd = DialAddress(address->family, address->socktype, address->protocol, &address->addr,
                               address->addrlen, deadline);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
  } catch (...) {  // no memory left for the failure's text
    return CURL_SOCKET_BAD;
  }
}

int AlreadyConnected(void*, curl_socket_t, curlsocktype) noexcept { return CURL_SOCKOPT_ALREADY_CONNECTED; }

}  // namespace

Transport& Transport::Shared() {
  // Never destroyed: connections of the pool may outlive every handler until the process ends.
  static Transport* transport = new Transport();
  return *transport;
}

Transport::Transport()
    : handles_(kMaxIdleConnections, std::chrono::seconds(kIdleConnectionLifetimeSec)),
      current_(std::make_shared<Replaceable>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Transport::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Transport::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  SetTrustRoots(LoadTrustRoots(errorutil::JoinPath({configutil::DataDirectory(), "cacert.pem"})));
}

void Transport::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
  static_cast<Transport*>(self)->shareLocks_[data].lock();
}

void Transport::Unlock(CURL*, curl_lock_data data, void* self) noexcept {
  static_cast<Transport*>(self)->shareLocks_[data].unlock();
}

void Transport::SetTrustRoots(X509StorePtr roots) {
  std::lock_guard lock(mutex_);
  roots_ = std::shared_ptr<X509_STORE>(roots.release(), X509StoreDeleter());
}

std::shared_ptr<const Transport::Replaceable> Transport::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void Transport::Refresh(const SettingsSource& settings) {
  std::optional<ProxyEndpoint> proxy;
  std::string authorization;
  if (const auto [info, infoErr] = settings.proxyInfo(); !infoErr) {
    auto [parsed, err] = ParseProxy(info.server);
    if (err) {
      logger::E("initializeProxy: {}", err);
    } else {
      proxy = std::move(parsed);
      authorization = info.authorization;
    }
  }
  const int64_t timeout = settings.httpTimeoutSec();
  // Read, change and replace under one lock, so that handlers refreshing at once lose nothing.
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<Replaceable>(*current_);
  if (proxy) next->settingsProxy = std::move(proxy);
  if (!authorization.empty()) next->connectAuthorization = std::move(authorization);
  next->connectTimeoutSec = timeout > 0 ? std::min(timeout, kMaxConnectTimeoutSec) : kDefaultConnectTimeoutSec;
  current_ = std::move(next);
}

CURLcode Transport::InstallTrustRoots(CURL*, void* sslContext, void* roots) noexcept {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(roots));
  return CURLE_OK;
}

void Transport::Apply(CURL* easy, const URL& target, Hold& hold) const {
  {
    std::lock_guard lock(mutex_);
    hold.unit_ = current_;
    hold.roots_ = roots_;
  }
  const auto* unit = static_cast<const Replaceable*>(hold.unit_.get());
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &unit->connectTimeoutSec);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &AlreadyConnected);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // A handle lives on in the pool: libcurl's cached store would outlast the roots given here.
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  if (hold.roots_) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transport::InstallTrustRoots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, hold.roots_.get());
  }
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionLifetimeSec);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAlivePeriodSec);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAlivePeriodSec);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                  static_cast<long>(unit->connectTimeoutSec + kTLSHandshakeTimeoutSec));
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  const ProxyEndpoint* proxy = nullptr;
  std::optional<ProxyEndpoint> fromEnvironment;
  std::string noProxy;
  if (unit->settingsProxy) {
    proxy = &*unit->settingsProxy;  // every request, no exclusions
  } else if (const std::string text = EnvironmentProxyFor(target, &noProxy); !text.empty()) {
    auto [parsed, err] = ParseProxy(text);
    if (!err) fromEnvironment = std::move(parsed);
    if (fromEnvironment) proxy = &*fromEnvironment;
  }
  if (proxy == nullptr) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // direct; libcurl reads no variable itself
    return;
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy->address.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, unit->settingsProxy ? "" : noProxy.c_str());
  if (proxy->url.hasUser) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy->url.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy->url.password.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  if (unit->settingsProxy && !unit->connectAuthorization.empty()) {
    hold.proxyHeaders_ =
        curl_slist_append(nullptr, ("Proxy-Authorization: " + unit->connectAuthorization).c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYHEADER, hold.proxyHeaders_);
  }
}

}  // namespace httputil
