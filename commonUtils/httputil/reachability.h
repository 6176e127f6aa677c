#pragma once
// Whether the server (or the proxy in front of it) answers on TCP, and the wait for it that
// requests make before they are sent when asked to wait on the network.

#include <chrono>
#include <functional>
#include <string>

#include "commonUtils/httputil/settings.h"

namespace httputil {

// True when a TCP connection to the URL's host and port (443 for https, else 80 when none is
// written) can be made within 3 seconds. Through a proxy (the settings', else the
// environment's), true once the CONNECT request is written; the proxy's answer is not read.
bool IsHostReachable(const std::string& url, const SettingsSource& settings = DefaultSettings());

// The wait for the network before a request: up to kNetworkProbes probes, each failed one
// followed by a pause of kNetworkProbePause.
inline constexpr int kNetworkProbes = 10;
inline constexpr std::chrono::seconds kNetworkProbePause{5};

// What a pause of that wait does: sleep, unless this process set another (tests of the code
// that waits note the pauses instead of waiting them out). Null puts sleeping back.
using ProbePause = void (*)(std::chrono::seconds);
void SetProbePause(ProbePause pause);
void PauseBetweenProbes();

namespace detail {

// Probes up to kNetworkProbes times and pauses after every failed probe, the last included.
bool WaitForHost(const std::function<bool()>& probe, const std::function<void()>& pause);

}  // namespace detail
}  // namespace httputil
