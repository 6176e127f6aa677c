#pragma once
// The few URL facts the client needs, parsed by libcurl's URL parser (the same rules the
// transfers use), and the redacted form of a URL for messages.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/httputil/query_escape.h"

namespace httputil {

struct URL {
  std::string scheme;    // lower case
  std::string host;      // as written; IPv6 in brackets
  std::string port;      // as written; empty when the URL names none
  std::string user;      // decoded
  std::string password;  // decoded
  bool hasUser = false;
};

// Parses an absolute URL. With `defaultScheme`, a text without a scheme gets that one.
// Failure: "parse: <the redacted text, quoted>: <reason>".
errorutil::Result<URL> ParseURL(std::string_view text, const char* defaultScheme = nullptr);

// The URL text with any user information replaced by "xxxxx", so that credentials never
// reach a message or a log line. What counts is what the parser reads as user and password,
// in every form it accepts; a text it cannot parse loses everything up to its last "@".
std::string RedactURL(std::string_view text);

// The port of the URL, else 443 for https and 80 for any other scheme.
std::string PortOrDefault(const URL& url);

}  // namespace httputil
