/*
 * Checks a request's HMAC-SHA256 signature by rebuilding the signed text from the request and
 * comparing the result with the Authorization field. Signed puts this check before an endpoint,
 * which runs only when CheckSignature returns an empty string. Otherwise the returned reason
 * becomes the body of a 401.
 */
#include "tests/mgmtserver/signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>

namespace mgmtserver {
namespace {

std::string Base64(const unsigned char* bytes, size_t size) {
  // The extra byte holds the NUL that EVP_EncodeBlock adds, and resize drops it: a 32-byte digest
  // gets 45 bytes and keeps 44.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  text.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                                  static_cast<int>(size))));
  return text;
}

}  // namespace

std::string CheckSignature(const RecordedRequest& request, std::string_view key) {
  const auto authorization = request.Header("Authorization");
  const auto deviceID = request.Header("sk-device-uid");
  const auto date = request.Header("Date");
  const auto host = request.Header("Host");
  if (!authorization || !deviceID || !date || !host) return "a signature field is missing";
  if (request.Header("sk-auth-signature-method") != "HMAC-SHA256") return "unknown signature method";
  // Base64 has no colon, so the last one is the separator even when the device id contains colons.
  const size_t colon = authorization->rfind(':');
  if (colon == std::string::npos || authorization->substr(0, colon) != *deviceID) {
    return "Authorization does not name the device";
  }
  // Stays empty for an empty body, which adds nothing to the signed text, not the hash of zero
  // bytes.
  std::string bodyHash;
  if (!request.body.empty()) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(request.body.data()), request.body.size(), digest);
    bodyHash = Base64(digest, sizeof digest);
  }
  // Only host and path are lowercased; the hash is appended afterwards because letter case matters
  // in base64.
  std::string resource = *host + request.path;
  std::transform(resource.begin(), resource.end(), resource.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string text = request.method + "\n\n\n" + request.Header("Content-Type").value_or("") + "\n" +
                           *date + "\n\n\n\n\n\nsk-device-uid:" + *deviceID + "\n" + resource + bodyHash;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty view may hold a null pointer, so a zero-length key is passed as the address of a real
  // byte.
  static const unsigned char kNoKey = 0;
  HMAC(EVP_sha256(), key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data()),
       static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac,
       &length);
  if (authorization->substr(colon + 1) != Base64(mac, length)) return "signature mismatch";
  return "";
}

Server::Handler Signed(std::string key, Server::Handler endpoint) {
  return [key = std::move(key), endpoint = std::move(endpoint)](const httplib::Request& request,
                                                                 httplib::Response& response) {
    if (const std::string problem = CheckSignature(Record(request), key); !problem.empty()) {
      response.status = 401;
      response.set_content(problem, "text/plain");
      return;
    }
    endpoint(request, response);
  };
}

}  // namespace mgmtserver
