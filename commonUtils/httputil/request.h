#pragma once
// Checks and pieces of one request that the handler's methods share.

#include <map>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/httputil/headers.h"

namespace httputil {

// Whether a request can be made of the URL text at all: no control characters, and a URL
// with a scheme must parse. Failure: "making the request: <reason>".
errorutil::Error CheckRequestURL(std::string_view url);

// An absolute URL (with a scheme) or an absolute path.
bool IsAbsoluteURLOrPath(std::string_view url);

// Header names and values must not break the message: no CR, LF or NUL.
errorutil::Error CheckHeaderFields(const Headers& headers);

// "name=value; name=value", each name and value cleaned of bytes a cookie cannot carry.
std::string CookieHeader(const std::map<std::string, std::string>& cookies);

}  // namespace httputil
