#include "commonUtils/httputil/url.h"

#include <curl/curl.h>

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

std::string RedactURL(std::string_view text) {
  const size_t scheme = text.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const size_t at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string redacted(text.substr(0, start));
  redacted += "xxxxx";
  redacted += text.substr(start + at);
  return redacted;
}

std::string PortOrDefault(const URL& url) {
  if (!url.port.empty()) return url.port;
  return url.scheme == "https" ? "443" : "80";
}

}  // namespace httputil
