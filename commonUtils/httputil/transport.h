#pragma once
// The transport that every request of the process shares: one TLS policy, one pool of
// connections and one replaceable unit of proxy, CONNECT header and connect time-out.

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commonUtils/httputil/handlepool.h"
#include "commonUtils/httputil/proxy.h"
#include "commonUtils/httputil/settings.h"
#include "commonUtils/httputil/trustroots.h"
#include "commonUtils/httputil/url.h"

namespace httputil {

class Transport {
 public:
  // The process's transport; made, with the trust roots read, at its first use.
  static Transport& Shared();

  // Refreshes the proxy and the connect time-out from the settings, as a handler does when it
  // makes its client. A proxy problem changes nothing: the previous choice stays.
  void Refresh(const SettingsSource& settings);

  // What one request holds from the transport until it ends.
  class Hold {
   public:
    Hold() = default;
    ~Hold() { curl_slist_free_all(proxyHeaders_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    friend class Transport;
    curl_slist* proxyHeaders_ = nullptr;
    std::shared_ptr<X509_STORE> roots_;
    std::shared_ptr<const void> unit_;
  };

  // Sets on `easy` everything the transport fixes for one request to `target`.
  void Apply(CURL* easy, const URL& target, Hold& hold) const;

  // Replaces the trust roots (tests start each case from a known bundle).
  void SetTrustRoots(X509StorePtr roots);

  // The handles that requests borrow, with the connections they keep.
  HandlePool& Handles() { return handles_; }

  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

 private:
  // Replaced whole, so that a request always reads one consistent unit.
  struct Replaceable {
    std::optional<ProxyEndpoint> settingsProxy;
    std::string connectAuthorization;  // "Proxy-Authorization" of the CONNECT request
    int64_t connectTimeoutSec = 60;
  };

  Transport();
  std::shared_ptr<const Replaceable> Current() const;
  // libcurl's callbacks: nothing may be thrown through libcurl.
  static CURLcode InstallTrustRoots(CURL* easy, void* sslContext, void* self) noexcept;
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept;
  static void Unlock(CURL*, curl_lock_data data, void* self) noexcept;

  HandlePool handles_;
  CURLSH* share_ = nullptr;  // the DNS cache
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Replaceable> current_;
  std::shared_ptr<X509_STORE> roots_;  // null: the system's roots
};

}  // namespace httputil
