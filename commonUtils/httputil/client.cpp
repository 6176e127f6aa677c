/*
 * Runs one HTTP exchange on a borrowed libcurl handle and turns its outcome into a TransferResult.
 * Send sets the options, resets the per-request members and calls curl_easy_perform, during which
 * the static callbacks reach those members through `self`. It then reads status, headers and error
 * out of the handle before the pool gets it back. For methods other than GET and POST a redirect
 * goes through Redirect, which calls Send again with an altered copy of the transfer. The members
 * describe one request at a time, so two Sends must not overlap on one Client.
 */
#include "commonUtils/httputil/client.h"

#include <fmt/format.h>
#include <strings.h>

#include <cstring>
#include <new>

#include "commonUtils/httputil/dial.h"
#include "commonUtils/httputil/limits.h"
#include "commonUtils/httputil/transport.h"

namespace httputil {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void Append(Slist& list, const std::string& line) {
  // libcurl copies the line, so a temporary will do. On failure it returns null and leaves the old
  // list intact, which then simply lacks this line.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown != nullptr) {
    (void)list.release();
    // The release has to come first: the append returns the same head for a non-empty list, and
    // reset would free the very list it was given.
    list.reset(grown);
  }
}

Slist HeaderList(const Transfer& transfer) {
  Slist list;
  Append(list, "Expect:");  // no 100-continue round trip before a body
  if (transfer.headers != nullptr) {
    for (const auto& [name, value] : transfer.headers->Fields()) {
      // "Name;" is libcurl's way to send a field with an empty value.
      Append(list, value.empty() ? name + ";" : name + ": " + value);
    }
  }
  // A header of its own, so that libcurl drops it, like "Authorization", on a redirect to
  // another server.
  if (!transfer.cookie.empty()) Append(list, "Cookie: " + transfer.cookie);
  if (transfer.closeConnection) Append(list, "Connection: close");
  return list;
}

void SetMethodAndBody(CURL* easy, const Transfer& transfer) {
  const bool get = transfer.method == "GET";
  // A GET with a body takes the path below: POSTFIELDS turns the request into a POST, and
  // CUSTOMREQUEST then puts "GET" back as the method.
  if (get && transfer.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  // libcurl keeps this pointer without copying the bytes, so the body must stay alive until the
  // transfer is over. The size is given separately because a string_view need not end in a NUL and
  // may contain some.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
  if (transfer.method != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(transfer.method).c_str());
  }
}

bool IsRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// libcurl follows a redirect with the method it was given, so a PUT or a PATCH would go on
// as itself without its body; those redirects are followed here.
bool FollowsItself(std::string_view method) { return method != "GET" && method != "POST"; }

// Serves both as the key for borrowing a handle that last spoke to this server and as the test of
// whether a redirect leaves it.
std::string Origin(const URL& url) { return url.scheme + "://" + url.host + ":" + PortOrDefault(url); }

// libcurl's words for a connection that ended before the announced body did.
bool CutOff(CURLcode code, const char* detail) {
  return code == CURLE_PARTIAL_FILE ||
         (code == CURLE_RECV_ERROR && strcasestr(detail, "unexpected eof") != nullptr);
}

}  // namespace

const errorutil::Error ErrUnexpectedEOF("unexpected EOF");

size_t Client::OnBody(char* data, size_t, size_t size, void* self) noexcept {
  auto* client = static_cast<Client*>(self);
  long status = 0;
  curl_easy_getinfo(client->easy_, CURLINFO_RESPONSE_CODE, &status);
  // Claiming the whole piece as taken keeps the transfer going, so that it ends normally and Send
  // can go on to the redirect.
  if (client->followsItself_ && IsRedirect(status) && client->hasLocation_) return size;  // not the final body
  bool more = true;
  try {
    more = !client->transfer_->onBody || client->transfer_->onBody(status, {data, size});
  } catch (const std::bad_alloc&) {
    // A string literal, so noting the failure needs no memory of its own.
    client->bodyFailure_ = "out of memory";
    more = false;
  } catch (...) {
    client->bodyFailure_ = "the body could not be taken";
    more = false;
  }
  if (more) return size;
  // A return value other than `size` makes libcurl end the transfer with an error; this flag lets
  // Send tell a wanted stop from a real failure.
  client->stopped_ = true;
  return 0;
}

size_t Client::OnHeader(char* data, size_t, size_t size, void* self) noexcept {
  auto* client = static_cast<Client*>(self);
  const std::string_view line(data, size);
  // One exchange can bring several response heads, such as a redirect's and then the final one.
  // Each begins with a status line, so the flags describe the latest head only.
  if (line.starts_with("HTTP/")) client->headersDone_ = client->hasLocation_ = false;
  if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) client->hasLocation_ = true;
  if (line == "\r\n" || line == "\n") client->headersDone_ = true;
  return size;
}

int Client::OnProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) noexcept {
  auto* client = static_cast<Client*>(self);
  const Transfer& transfer = *client->transfer_;
  const auto now = std::chrono::steady_clock::now();
  // Bytes in either direction count as movement, so a long upload is not taken for a stall while
  // the server is still silent.
  if (received + sent != client->moved_) {
    client->moved_ = received + sent;
    client->lastMove_ = now;
  }
  // The first condition that holds names the reason, so a halt takes precedence over the limits.
  if (RequestsHalted()) {
    client->cut_ = Cut::Halted;
  } else if (transfer.timeLimit.count() > 0 && now >= client->deadline_) {
    client->cut_ = Cut::TimeLimit;
  } else if (now - client->lastMove_ >= transfer.stallLimit) {
    client->cut_ = Cut::Stalled;
  } else if (transfer.floorBytesPerSec > 0 && now - client->windowStart_ >= transfer.floorWindow) {
    // With a floor of 1000 bytes a second and a window of 30 seconds, a window must move 30000
    // bytes; 29999 end the transfer. Windows follow one another without overlap, so a burst in one
    // does not make up for the next.
    if (client->moved_ - client->windowMoved_ < transfer.floorBytesPerSec * transfer.floorWindow.count()) {
      client->cut_ = Cut::TooSlow;
    }
    client->windowMoved_ = client->moved_;
    client->windowStart_ = now;
  }
  // A non-zero return makes libcurl abort the transfer; Send then finds the reason in cut_.
  return client->cut_ != Cut::None ? 1 : 0;
}

errorutil::Error Client::CutError(const Transfer& transfer) const {
  switch (cut_) {
    case Cut::Halted:
      return ErrHalted;
    case Cut::TimeLimit:
      return errorutil::Errorf("time limit", "not done within {} seconds", transfer.timeLimit.count());
    case Cut::TooSlow:
      return errorutil::Errorf("too slow", "fewer than {} bytes a second for {} seconds", transfer.floorBytesPerSec,
                               transfer.floorWindow.count());
    case Cut::Stalled:
      return errorutil::Errorf("stalled", "no data moved for {} seconds", transfer.stallLimit.count());
    case Cut::None:
      break;
  }
  return {};
}

TransferResult Client::Send(const Transfer& transfer) {
  TransferResult result;
  if (RequestsHalted()) {
    result.err = ErrHalted;
    return result;
  }
  const std::string origin = Origin(*transfer.target);
  EasyHandle easy = Transport::Shared().Handles().Borrow(origin);
  if (!easy) {
    result.err = errorutil::Error("out of memory");
    return result;
  }
  easy_ = easy.get();
  curl_easy_reset(easy_);  // keeps the connection, clears the previous request's options
  Transport::Hold hold;
  Transport::Shared().Apply(easy_, *transfer.target, hold);
  const Slist headers = HeaderList(transfer);
  // The view need not end in a NUL, hence this copy. libcurl copies the URL in turn, but not the
  // header list, which has to outlive the transfer.
  const std::string url(transfer.url);
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers.get());
  if (transfer.closeConnection) curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
  SetMethodAndBody(easy_, transfer);
  followsItself_ = FollowsItself(transfer.method);
  // Set after Apply, so that this value holds whatever Apply chose.
  if (followsItself_) curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(transfer.redirectsLeft));
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Client::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Client::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Client::OnProgress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  // libcurl calls OnProgress only with this option at 0; without it no limit and no halt would
  // take effect during the transfer.
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);

  errorText_[0] = '\0';
  // The text belongs to the thread, not to this request, so one left by an earlier request could
  // otherwise be reported below.
  LastDialError().clear();
  transfer_ = &transfer;
  headersDone_ = false;
  hasLocation_ = false;
  stopped_ = false;
  cut_ = Cut::None;
  bodyFailure_ = nullptr;
  moved_ = windowMoved_ = 0;
  lastMove_ = windowStart_ = std::chrono::steady_clock::now();
  // The first request starts the clock and a redirect brings the deadline along. With a limit of
  // 60 seconds and a redirect after 45, the next request has 15 left.
  deadline_ = transfer.deadline != std::chrono::steady_clock::time_point{} ? transfer.deadline
                                                                            : lastMove_ + transfer.timeLimit;
  const CURLcode code = curl_easy_perform(easy_);
  transfer_ = nullptr;

  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &result.status);
  // A redirect that could not be followed: the request was not sent, whatever came before.
  const bool redirectPending = result.status / 100 == 3 && hasLocation_;
  // A head that broke off midway has a status but is no response. Nor is a 302 with a Location
  // when the connection to its target then failed: the status still reads 302, but code is not
  // CURLE_OK.
  result.responded = result.status != 0 && headersDone_ && !(code != CURLE_OK && redirectPending);
  result.stopped = stopped_;
  if (result.responded) {
    // The request index -1 selects the last response, so fields of the redirects before it stay
    // out. The fields belong to the handle and must be copied before it is reset.
    for (curl_header* field = nullptr;
         (field = curl_easy_nextheader(easy_, CURLH_HEADER, -1, field)) != nullptr;) {
      result.headers.Add(field->name, field->value);
    }
  }
  // A failure in onBody also sets stopped_, so it is looked at first. A plain stop, where onBody
  // returned false, leaves err empty.
  if (bodyFailure_ != nullptr) {
    result.err = errorutil::Error(bodyFailure_);
  } else if (code == CURLE_OK && !result.responded) {
    result.err = errorutil::Error("no response");
  } else if (code != CURLE_OK && !stopped_) {
    // The error buffer is more specific, but libcurl does not fill it for every error.
    const char* detail = errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(code);
    if (code == CURLE_COULDNT_CONNECT && !LastDialError().empty()) detail = LastDialError().c_str();
    if (cut_ == Cut::None && RequestsHalted()) cut_ = Cut::Halted;  // a dial given up for the halt
    if (cut_ != Cut::None) {
      result.err = CutError(transfer);
    } else {
      result.err = CutOff(code, detail) ? ErrUnexpectedEOF : errorutil::Error(detail);
    }
  }
  std::string location;
  char* redirect = nullptr;
  // libcurl hands out the absolute URL it would have gone to, so a relative Location is already
  // resolved. It is copied because the handle is about to be reset.
  if (followsItself_ && code == CURLE_OK && IsRedirect(result.status) && hasLocation_ &&
      curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
    location = redirect;
  }
  curl_easy_reset(easy_);  // the idle handle keeps no pointer into this client or this request
  easy_ = nullptr;
  // The handle goes back before the redirect is sent, so the nested Send can borrow it again.
  Transport::Shared().Handles().Return(std::move(easy), origin);
  if (!location.empty()) return Redirect(transfer, result.status, location);
  return result;
}

TransferResult Client::Redirect(const Transfer& transfer, long status, const std::string& location) {
  TransferResult result;
  // The count starts at kMaxRedirects, so ten redirects are followed and the eleventh is an error.
  if (transfer.redirectsLeft <= 0) {
    result.err = errorutil::Error(fmt::format("Maximum ({}) redirects followed", kMaxRedirects));
    return result;
  }
  const auto [target, err] = ParseURL(location);
  if (err) {
    result.err = err;
    return result;
  }
  // The copy points to locals of this function and its caller, which is fine because Send finishes
  // before either returns.
  Transfer next = transfer;
  next.deadline = deadline_;
  next.url = location;
  next.target = &target;
  --next.redirectsLeft;
  if (status != 307 && status != 308) {
    next.method = "GET";
    next.body = {};
  }
  // Credentials go to the server they were meant for only, as libcurl does on its redirects.
  Headers kept;
  if (Origin(target) != Origin(*transfer.target)) {
    next.cookie.clear();
    if (transfer.headers != nullptr) {
      for (const auto& [name, value] : transfer.headers->Fields()) {
        // The cookie can also come as an ordinary field, so clearing next.cookie alone would not
        // hold it back. Field names ignore case in HTTP.
        if (strcasecmp(name.c_str(), "Authorization") != 0 && strcasecmp(name.c_str(), "Cookie") != 0) kept.Add(name, value);
      }
    }
    next.headers = &kept;
  }
  return Send(next);
}

}  // namespace httputil
