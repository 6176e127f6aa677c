#pragma once
// One handler's HTTP client: sends its handler's requests over the shared transport, each on
// a libcurl handle borrowed from the transport's pool for the time of the request.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/httputil/headers.h"
#include "commonUtils/httputil/url.h"

namespace httputil {

// A connection that ended before the announced body did.
extern const errorutil::Error ErrUnexpectedEOF;  // "unexpected EOF"

// Redirects followed for one request at the most.
inline constexpr int kMaxRedirects = 10;

struct Transfer {
  std::string_view method;
  std::string_view url;
  const URL* target = nullptr;
  std::string_view body;
  const Headers* headers = nullptr;
  std::string cookie;  // the "Cookie" value; empty for none
  bool closeConnection = false;
  // Takes each piece of the final response's body with that response's status; false stops
  // the transfer, and so does an exception, which becomes the transfer's error.
  std::function<bool(long status, std::string_view piece)> onBody;
  // A transfer that moves no byte at all for this long is given up.
  std::chrono::seconds stallLimit{300};
  // The whole exchange, redirects included, is given up after this long; zero: no limit.
  std::chrono::seconds timeLimit{0};
  // A transfer that moves fewer bytes a second than this over a window of `floorWindow` is
  // given up; zero: no floor.
  int64_t floorBytesPerSec = 0;
  std::chrono::seconds floorWindow{0};
  int redirectsLeft = kMaxRedirects;
  // Set by the first request of the exchange; its redirects keep it.
  std::chrono::steady_clock::time_point deadline{};
};

struct TransferResult {
  long status = 0;
  Headers headers;         // the final response's fields as received
  bool responded = false;  // a final response arrived; its body may still be incomplete
  bool stopped = false;    // onBody asked to stop
  errorutil::Error err;    // why the exchange failed; ErrUnexpectedEOF when cut off
};

class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  TransferResult Send(const Transfer& transfer);

 private:
  // The next request after a redirect of a PUT or PATCH to `location`, sent as browsers do:
  // 307 and 308 repeat the method with the body, the others become a GET without one.
  TransferResult Redirect(const Transfer& transfer, long status, const std::string& location);

  // libcurl's callbacks: nothing may be thrown through libcurl.
  static size_t OnBody(char* data, size_t, size_t size, void* self) noexcept;
  static size_t OnHeader(char* data, size_t, size_t size, void* self) noexcept;
  static int OnProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) noexcept;

  CURL* easy_ = nullptr;  // the borrowed handle, during Send
  char errorText_[CURL_ERROR_SIZE] = {};
  const Transfer* transfer_ = nullptr;
  bool headersDone_ = false;
  bool hasLocation_ = false;  // the last response head names a redirect target
  bool followsItself_ = false;  // redirects are followed here rather than by libcurl
  // Why the progress callback ended the transfer.
  enum class Cut { None, Stalled, TooSlow, TimeLimit, Halted };
  errorutil::Error CutError(const Transfer& transfer) const;

  bool stopped_ = false;
  Cut cut_ = Cut::None;
  const char* bodyFailure_ = nullptr;  // what onBody threw, when it did
  curl_off_t moved_ = 0;
  std::chrono::steady_clock::time_point lastMove_;
  std::chrono::steady_clock::time_point deadline_;  // meaningful with a time limit
  curl_off_t windowMoved_ = 0;                      // moved_ when the floor's window began
  std::chrono::steady_clock::time_point windowStart_;
};

}  // namespace httputil
