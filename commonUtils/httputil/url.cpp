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

// What one way of parsing `text` reads as user information: none; found, as the span of
// `text` that holds user, password and options (without the "@"); or unknown, because the
// parse failed or what it read is not written that way in the text.
struct UserInfo {
  Credentials credentials = Credentials::None;
  size_t begin = 0;
  size_t end = 0;
};

UserInfo UserInfoIn(const std::string& text, unsigned int flags) {
  std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) {
    return {Credentials::Unknown};
  }
  // The parts as the parser took them from the text, undecoded, joined as they are written.
  std::string written;
  bool found = false;
  for (const auto& [part, separator] : {std::pair{CURLUPART_USER, ""}, {CURLUPART_PASSWORD, ":"},
                                        {CURLUPART_OPTIONS, ";"}}) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK || value == nullptr) continue;
    written += separator;
    written += value;
    found = true;
    curl_free(value);
  }
  if (!found) return {};
  const size_t at = text.find(written + "@");
  if (at == std::string::npos) return {Credentials::Unknown};
  return {Credentials::Found, at, at + written.size()};
}

// Where user information would begin when the parser could not say: after "scheme:" (a
// scheme as the parser reads one) and the slashes that follow it, else at the start.
size_t AuthorityStart(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return 0;
  const std::string_view scheme = text.substr(0, colon);
  const bool isScheme = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  if (!isScheme || (text[colon + 1] != '/' && text[colon + 1] != '\\')) return 0;
  return std::min(text.find_first_not_of("/\\", colon + 1), text.size());
}

}  // namespace

std::string RedactURL(std::string_view text) {
  const std::string copy(text);
  size_t begin = std::string::npos;
  size_t end = 0;
  bool unknown = false;
  // Both ways ParseURL may be asked to read the text: with and without a default scheme.
  for (const unsigned int flags : {CURLU_NON_SUPPORT_SCHEME, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME}) {
    const UserInfo info = UserInfoIn(copy, flags);
    unknown = unknown || info.credentials == Credentials::Unknown;
    if (info.credentials != Credentials::Found) continue;
    begin = std::min(begin, info.begin);
    end = std::max(end, info.end);
  }
  if (begin != std::string::npos) return copy.substr(0, begin) + "xxxxx" + copy.substr(end);
  if (!unknown) return copy;
  // The parser stopped early: anything up to the last "@" may be meant as user information.
  const size_t start = AuthorityStart(text);
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return copy;
  return copy.substr(0, start) + "xxxxx" + copy.substr(at);
}

std::string PortOrDefault(const URL& url) {
  if (!url.port.empty()) return url.port;
  return url.scheme == "https" ? "443" : "80";
}

}  // namespace httputil
