#pragma once
// The server's side of request signing: rebuilds the canonical text from what arrived and
// checks the "Authorization" signature with the device's key. Written apart from the client's
// signing code on purpose, so that a fault there cannot confirm itself.

#include <string>
#include <string_view>

#include "tests/mgmtserver/server.h"

namespace mgmtserver {

// Empty when the request carries a valid signature under `key`; otherwise what is wrong.
std::string CheckSignature(const RecordedRequest& request, std::string_view key);

// An endpoint that answers 401 with the reason to a request not signed with `key`, as the
// server does, and passes the others to `endpoint`.
Server::Handler Signed(std::string key, Server::Handler endpoint);

}  // namespace mgmtserver
