#pragma once
// Proxy choices of the client: the standard proxy environment variables, and the proxy that
// the agent settings name.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/httputil/url.h"

namespace httputil {

// The environment's proxy for a request to `target`: HTTPS_PROXY (else https_proxy) for https,
// HTTP_PROXY (else http_proxy) otherwise; empty for the local host. The variables are read
// once per process. `noProxy` receives NO_PROXY (else no_proxy).
std::string EnvironmentProxyFor(const URL& target, std::string* noProxy);

// The first non-empty of https_proxy, HTTPS_PROXY, http_proxy, HTTP_PROXY, whatever the scheme.
std::string AnyEnvironmentProxy();

// True for the name localhost and for loopback addresses.
bool IsLocalHost(std::string_view host);

// A proxy as libcurl takes it: scheme http when none is written, the port explicit (the
// scheme's default when absent, so every user of it dials the same port) and the user
// information apart, so that the address can be shown.
struct ProxyEndpoint {
  std::string address;  // scheme://host:port
  URL url;
};
errorutil::Result<ProxyEndpoint> ParseProxy(std::string_view text);

// "Basic " and the Base64 of "user:password" of the proxy URL; empty when it names no user.
std::string BasicAuthorizationFromURL(const URL& proxy);

}  // namespace httputil
