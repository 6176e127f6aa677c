/*
 * Checks the text parts of a request before it is sent and builds its Cookie header. A URL or
 * header field that could break the message is refused with an error, while cookies are repaired:
 * line breaks in names become '-', and unfit bytes are dropped from values.
 */
#include "commonUtils/httputil/request.h"

#include <cctype>

#include "commonUtils/errorutil/text.h"
#include "commonUtils/httputil/url.h"

namespace httputil {
namespace {

// Goes by the text before the first colon: "a/b:c" has no scheme because of the slash, but
// "localhost:80" counts as having the scheme "localhost". Empty text has no colon, so url[0] is
// not read for it.
bool HasScheme(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return false;
  }
  for (const char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The explicit length 3 keeps the NUL in the set; without it the literal would end there.
bool BreaksMessage(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

std::string CookieName(std::string_view name) {
  std::string clean(name);
  for (char& c : clean) {
    if (c == '\r' || c == '\n') c = '-';
  }
  return clean;
}

// Printable ASCII but '"', ';' and '\'; quoted when it holds a blank or a comma.
std::string CookieValue(std::string_view value) {
  std::string clean;
  bool quote = false;
  for (const char c : value) {
    // Bytes above 0x7f are dropped whether char is signed (they are below 0x20) or unsigned (above
    // 0x7e).
    if (c < 0x20 || c > 0x7e || c == '"' || c == ';' || c == '\\') continue;
    quote = quote || c == ' ' || c == ',';
    clean += c;
  }
  return quote ? "\"" + clean + "\"" : clean;
}

}  // namespace

errorutil::Error CheckRequestURL(std::string_view url) {
  for (const char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return errorutil::Errorf("making the request", "parse: {}: invalid control character in URL",
                               errorutil::Quote(RedactURL(url)));
    }
  }
  if (HasScheme(url)) {
    if (const auto [parsed, err] = ParseURL(url); err) return errorutil::Errorf("making the request", "{}", err);
  }
  return {};
}

bool IsAbsoluteURLOrPath(std::string_view url) { return HasScheme(url) || url.starts_with('/'); }

errorutil::Error CheckHeaderFields(const Headers& headers) {
  for (const auto& [name, value] : headers.Fields()) {
    // A colon in a name would move the border between name and value: "A:B" would be read as the
    // name "A".
    if (name.empty() || BreaksMessage(name) || BreaksMessage(value) || name.find(':') != std::string::npos) {
      return errorutil::Errorf("invalid header field", "{}", errorutil::Quote(name));
    }
  }
  return {};
}

std::string CookieHeader(const std::map<std::string, std::string>& cookies) {
  std::string header;
  for (const auto& [name, value] : cookies) {
    if (!header.empty()) header += "; ";
    header += CookieName(name) + "=" + CookieValue(value);
  }
  return header;
}

}  // namespace httputil
