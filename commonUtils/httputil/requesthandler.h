#pragma once
// One HTTP request to the management server or a download location. The caller fills the
// fields and calls Get, Post, Put, Patch or Download; every request of the process goes over
// one shared transport (TLS 1.2 or newer, the roots of "cacert.pem", one connection pool).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/httputil/headers.h"
#include "commonUtils/httputil/settings.h"
#include "commonUtils/syncutil/channel.h"

namespace httputil {

class Client;

// Holds a handler's client. A copied handler makes its own client at its first request.
class ClientSlot {
 public:
  ClientSlot();
  ~ClientSlot();
  ClientSlot(const ClientSlot&) : ClientSlot() {}
  ClientSlot& operator=(const ClientSlot&) { return *this; }
  ClientSlot(ClientSlot&&) noexcept;
  ClientSlot& operator=(ClientSlot&&) noexcept;

  std::unique_ptr<Client> client;
};

// Get, Post, Put and Patch read a response body into memory up to a handler's
// `MaxBodyBytes`, by default this size; a larger one fails with ErrBodyTooLarge (Download
// writes to its file and has no such limit).
inline constexpr int64_t kMaxBodyBytes = int64_t{64} << 20;
extern const errorutil::Error ErrBodyTooLarge;  // "response body larger than its limit"

// The outcome of Get, Post, Put and Patch. Any status is returned as it came (a 4xx or 5xx is
// no error); `err` is set only when the request was not made or not sent, or the body was not
// read whole (the status and the part read are then still returned).
struct Response {
  int64_t statusCode = 0;
  std::string body;
  errorutil::Error err;
};

// What Download delivers on its response queue; for 200 and 206 the body is in the file.
struct DownloadResponse {
  int64_t statusCode = 0;
  Headers headers;
};

class RequestHandler {
 public:
  std::string RawURL;
  std::string ContentType;  // always sent, also when empty
  std::string Body;         // sent with every method, with GET too when not empty
  bool EnableHMAC = false;  // add the device's signature
  // Get/Post/Put/Patch: wait until the host answers before sending. Download: retry a
  // transfer that was cut off.
  bool WaitOnNetwork = false;
  int64_t MaxBodyBytes = kMaxBodyBytes;
  std::map<std::string, std::string> Cookies;
  std::map<std::string, std::string> ReqHeaders;  // names used exactly as written
  Headers RespHeaders;                            // the last response's fields
  const SettingsSource* Settings = nullptr;       // null: the agent's settings

  Response Get();
  Response Post();
  Response Put();
  Response Patch();

  // GETs RawURL into `destination` (made with mode 0600 and given to the service account
  // through its descriptor, never through a symbolic link); up to 5 attempts when
  // WaitOnNetwork and the transfer is cut off, the partial file removed before each retry.
  // Puts exactly one message on one queue and closes both; the unused one is closed first, so
  // a caller may wait on either queue and then on the other.
  void Download(const std::string& destination, syncutil::Channel<DownloadResponse>& responses,
                syncutil::Channel<errorutil::Error>& errors);

 private:
  Response Send(const char* method, const char* prefix);
  Response processRequest(const char* method);
  void initialize();
  const SettingsSource& settings() const;
  // Fails only when the request is to be signed and the key cannot be read.
  errorutil::Result<Headers> RequestHeaders(const char* method) const;

  ClientSlot client_;
};

}  // namespace httputil
