#pragma once
// Whether the server (or the proxy in front of it) answers on TCP, and the wait for it that
// requests make before they are sent when asked to wait on the network.

#include <functional>
#include <string>

#include "commonUtils/httputil/settings.h"

namespace httputil {

// True when a TCP connection to the URL's host and port (443 for https, else 80 when none is
// written) can be made within 3 seconds. Through a proxy (the settings', else the
// environment's), true once the CONNECT request is written; the proxy's answer is not read.
bool IsHostReachable(const std::string& url, const SettingsSource& settings = DefaultSettings());

namespace detail {

inline constexpr int kNetworkProbes = 10;

// Probes up to kNetworkProbes times and pauses after every failed probe, the last included.
bool WaitForHost(const std::function<bool()>& probe, const std::function<void()>& pause);

}  // namespace detail
}  // namespace httputil
