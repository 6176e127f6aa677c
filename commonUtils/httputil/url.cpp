#include "commonUtils/httputil/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "commonUtils/errorutil/text.h"

namespace httputil {
namespace {

struct CurlURLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return "";
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

errorutil::Result<URL> ParseURL(std::string_view text, const char* defaultScheme) {
  std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
  if (!handle) return {{}, errorutil::Error("parse: out of memory")};
  const std::string copy(text);
  unsigned int flags = CURLU_NON_SUPPORT_SCHEME;
  if (defaultScheme != nullptr) flags |= CURLU_GUESS_SCHEME;
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), flags); rc != CURLUE_OK) {
    return {{}, errorutil::Errorf("parse", "{}: {}", errorutil::Quote(RedactURL(text)),
                                  curl_url_strerror(rc))};
  }
  if (defaultScheme != nullptr && copy.find("://") == std::string::npos) {
    curl_url_set(handle.get(), CURLUPART_SCHEME, defaultScheme, 0);
  }
  URL url;
  url.scheme = Part(handle.get(), CURLUPART_SCHEME);
  url.host = Part(handle.get(), CURLUPART_HOST);
  url.port = Part(handle.get(), CURLUPART_PORT);
  char* user = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_USER, &user, CURLU_URLDECODE) == CURLUE_OK) {
    url.hasUser = true;
    url.user = user;
    curl_free(user);
  }
  url.password = Part(handle.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  return {std::move(url), {}};
}

namespace {

enum class Credentials { None, Found, Unknown };

// What the parser reads in `text` as user information, in either of the ways ParseURL may be
// asked to parse it: found, none, or unknown because a way failed before it got that far.
Credentials CredentialsIn(std::string_view text) {
  const std::string copy(text);
  Credentials seen = Credentials::None;
  for (const unsigned int flags : {CURLU_NON_SUPPORT_SCHEME, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME}) {
    std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), flags) != CURLUE_OK) {
      seen = Credentials::Unknown;
      continue;
    }
    char* part = nullptr;
    for (const CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD}) {
      if (curl_url_get(handle.get(), which, &part, 0) == CURLUE_OK) {
        curl_free(part);
        return Credentials::Found;
      }
    }
  }
  return seen;
}

// Where user information would begin: after "scheme:" and the slashes that follow it (the
// parser takes one to three), else at the start, where a text without "scheme:/" has it.
size_t AuthorityStart(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return 0;
  const std::string_view scheme = text.substr(0, colon);
  const bool isScheme = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                        std::all_of(scheme.begin(), scheme.end(), [](char c) {
                          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                        });
  if (!isScheme || (text[colon + 1] != '/' && text[colon + 1] != '\\')) return 0;
  return std::min(text.find_first_not_of("/\\", colon + 1), text.size());
}

}  // namespace

std::string RedactURL(std::string_view text) {
  const Credentials credentials = CredentialsIn(text);
  if (credentials == Credentials::None) return std::string(text);
  const size_t start = AuthorityStart(text);
  // Found: up to the last "@" of the part the parser read them from. Unknown: the parser
  // stopped early, so anything up to the last "@" may be meant as user information.
  const size_t end = credentials == Credentials::Found ? std::min(text.find_first_of("/\\?#", start), text.size())
                                                       : text.size();
  const size_t at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string redacted(text.substr(0, start));
  redacted += "xxxxx";
  redacted += text.substr(start + at);
  return redacted;
}

std::string QueryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0f];
    }
  }
  return escaped;
}

std::string PortOrDefault(const URL& url) {
  if (!url.port.empty()) return url.port;
  return url.scheme == "https" ? "443" : "80";
}

}  // namespace httputil
