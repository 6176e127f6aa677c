/*
 * Turns one request into signature header fields. Sign lower-cases the device ID and formats the
 * time once, joins method, content type, date, ID, resource and body hash into one text, and keys
 * an HMAC over it. The same date and ID then go into the fields, so the receiver can rebuild the
 * text. Sign does not set the content type or the body; the caller must send exactly what it
 * passed here.
 */
#include "commonUtils/httputil/signing.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>

#include "commonUtils/cryptoutil/encoding.h"

namespace httputil::signing {
namespace {

// Maps ASCII A to Z only, whatever the locale; other bytes, such as those of UTF-8 letters, stay
// as they are.
std::string ToLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower;
}

}  // namespace

std::string DateText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Hours 0 and 12 both leave remainder 0 and are written as 12; hour 14 becomes 02 with PM.
  const int hour12 = utc.tm_hour % 12 == 0 ? 12 : utc.tm_hour % 12;
  return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02} {}", utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_year + 1900, hour12, utc.tm_min, utc.tm_sec,
                     utc.tm_hour < 12 ? "AM" : "PM");
}

std::string Resource(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return ToLower(url.substr(0, url.find('?')));
}

std::string BodyHash(std::string_view body) {
  if (body.empty()) return "";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  return cryptoutil::Base64Encode({reinterpret_cast<const char*>(digest), sizeof digest});
}

std::string CanonicalText(std::string_view method, std::string_view contentType,
                          std::string_view date, std::string_view deviceID,
                          std::string_view resource, std::string_view bodyHash) {
  // An empty content type still keeps its line. Resource and hash join without a separator, so an
  // empty hash leaves the text ending in the resource.
  return fmt::format("{}\n\n\n{}\n{}\n\n\n\n\n\nsk-device-uid:{}\n{}{}", method, contentType, date,
                     deviceID, resource, bodyHash);
}

std::string Signature(std::string_view key, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC rejects a null key pointer even with length 0; the empty key is a valid key.
  static const unsigned char kNoKey = 0;
  const void* keyBytes = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
  if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length) == nullptr) {
    return "";
  }
  // HMAC has set length to 32 for SHA-256, which Base64 writes as 44 characters.
  return cryptoutil::Base64Encode({reinterpret_cast<const char*>(mac), length});
}

void Sign(Headers& headers, std::string_view method, std::string_view url,
          std::string_view contentType, std::string_view body, const SigningIdentity& identity,
          std::chrono::system_clock::time_point now) {
  const std::string deviceID = ToLower(identity.deviceID);
  const std::string date = DateText(now);
  const std::string text =
      CanonicalText(method, contentType, date, deviceID, Resource(url), BodyHash(body));
  headers.Set("sk-auth-signature-version", "1");
  headers.Set("sk-auth-realm", "device");
  headers.Set("sk-device-uid", deviceID);
  headers.Set("sk-auth-device-uid", deviceID);
  headers.Set("sk-auth-group-id", identity.groupID);
  headers.Set("sk-auth-signature-method", "HMAC-SHA256");
  headers.Set("Date", date);
  headers.Set("deviceType", std::to_string(identity.platformType));
  headers.Set("Authorization", deviceID + ":" + Signature(identity.key, text));
}

}  // namespace httputil::signing
