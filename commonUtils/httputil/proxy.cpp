/*
 * Picks the proxy for a request from the process environment and splits a proxy's text into an
 * address, URL parts and a Basic credential. EnvironmentProxyFor answers from a snapshot taken at
 * its first use, while AnyEnvironmentProxy reads the variables at each call, so a later change of
 * the environment reaches only the second.
 */
#include "commonUtils/httputil/proxy.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <mutex>

#include "commonUtils/cryptoutil/encoding.h"

namespace httputil {
namespace {

struct EnvironmentProxies {
  std::string https, http, noProxy;
};

std::string FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // A variable set to empty text counts as unset, so the next name gets its turn.
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

const EnvironmentProxies& Environment() {
  static const EnvironmentProxies proxies{FirstSet({"HTTPS_PROXY", "https_proxy"}),
                                          FirstSet({"HTTP_PROXY", "http_proxy"}),
                                          FirstSet({"NO_PROXY", "no_proxy"})};
  return proxies;
}

}  // namespace

bool IsLocalHost(std::string_view host) {
  // inet_pton takes an IPv6 address without brackets: "[::1]" is tested as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0) return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string EnvironmentProxyFor(const URL& target, std::string* noProxy) {
  const EnvironmentProxies& env = Environment();
  *noProxy = env.noProxy;
  if (IsLocalHost(target.host)) return "";
  return target.scheme == "https" ? env.https : env.http;
}

std::string AnyEnvironmentProxy() {
  return FirstSet({"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"});
}

errorutil::Result<ProxyEndpoint> ParseProxy(std::string_view text) {
  auto [url, err] = ParseURL(text, "http");
  if (err) return {{}, err};
  // Braced initialisers run left to right: the address is built before url is moved from.
  ProxyEndpoint proxy{url.scheme + "://" + url.host + ":" + PortOrDefault(url), std::move(url)};
  return {std::move(proxy), {}};
}

std::string BasicAuthorizationFromURL(const URL& proxy) {
  if (!proxy.hasUser) return "";
  return "Basic " + cryptoutil::Base64Encode(proxy.user + ":" + proxy.password);
}

}  // namespace httputil
