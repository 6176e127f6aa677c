#pragma once
// Opening TCP connections within a time limit, on close-on-exec sockets (the agent starts
// programs while requests run).

#include <sys/socket.h>

#include <chrono>
#include <string>

namespace httputil {

using SteadyClock = std::chrono::steady_clock;

// A socket connected to `address` before `deadline`, or -1 with errno set.
int DialAddress(int family, int type, int protocol, const sockaddr* address, socklen_t length,
                SteadyClock::time_point deadline);

// "connect to <address> port <port>: <reason>" of this thread's last failed DialAddress, for
// messages that would otherwise only say that no connection was made; cleared by the caller.
std::string& LastDialError();

}  // namespace httputil
