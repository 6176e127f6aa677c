#pragma once
// Request signing: an HMAC-SHA256 over a canonical text of the request, by which the
// management server recognises the device. Every byte of the canonical text is part of the
// protocol; the server rebuilds it from what it receives.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "commonUtils/httputil/headers.h"

namespace httputil {

// The device's signing inputs, read from the settings at every signed request.
struct SigningIdentity {
  std::string key;       // the request-signing key; its bytes key the HMAC
  std::string deviceID;  // lower-cased before use
  std::string groupID;
  int64_t platformType = 0;
};

namespace signing {

// "03/05/2024 02:07:09 PM": UTC, 12-hour clock.
std::string DateText(std::chrono::system_clock::time_point when);

// Host, port when written, and path of the URL text, lower case; no scheme, no query.
std::string Resource(std::string_view url);

// Base64 of the body's SHA-256 digest; empty for an empty body.
std::string BodyHash(std::string_view body);

std::string CanonicalText(std::string_view method, std::string_view contentType,
                          std::string_view date, std::string_view deviceID,
                          std::string_view resource, std::string_view bodyHash);

// Base64 of the HMAC-SHA256 of `text` under `key`; empty if the computation fails.
std::string Signature(std::string_view key, std::string_view text);

// Sets the signature fields on `headers`, in the order the server expects.
void Sign(Headers& headers, std::string_view method, std::string_view url,
          std::string_view contentType, std::string_view body, const SigningIdentity& identity,
          std::chrono::system_clock::time_point now);

}  // namespace signing
}  // namespace httputil
