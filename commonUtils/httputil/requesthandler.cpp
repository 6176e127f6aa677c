/*
 * Carries one HTTP request from the handler's fields to a Response. Get, Post, Put and Patch all
 * pass through Send, which checks the URL text and puts the method's prefix on errors, and then
 * processRequest, which may wait for the network, prepares the client, builds the headers and
 * gathers the body piece by piece. The fields are read anew at each call, and RespHeaders is
 * replaced whenever a server responded.
 */
#include "commonUtils/httputil/requesthandler.h"

#include "logger/trace.h"
#include "commonUtils/httputil/client.h"
#include "commonUtils/httputil/limits.h"
#include "commonUtils/httputil/reachability.h"
#include "commonUtils/httputil/request.h"
#include "commonUtils/httputil/signing.h"
#include "commonUtils/httputil/transport.h"
#include "commonUtils/httputil/url.h"

namespace httputil {

const errorutil::Error ErrBodyTooLarge("response body larger than its limit");

// These members are defined where client.h is included, because destroying the owned Client needs
// its complete type.
ClientSlot::ClientSlot() = default;
ClientSlot::~ClientSlot() = default;
ClientSlot::ClientSlot(ClientSlot&&) noexcept = default;
ClientSlot& ClientSlot::operator=(ClientSlot&&) noexcept = default;

const SettingsSource& RequestHandler::settings() const {
  return Settings != nullptr ? *Settings : DefaultSettings();
}

void RequestHandler::initialize() {
  // The client is made at the first request and kept for later ones, which return here and so do
  // not call Refresh again.
  if (client_.client) return;
  Transport::Shared().Refresh(settings());
  client_.client = std::make_unique<Client>();
}

errorutil::Result<Headers> RequestHandler::RequestHeaders(const char* method) const {
  const SettingsSource& source = settings();
  Headers headers;
  headers.Set("Content-Type", ContentType);
  if (EnableHMAC) {
    // Signed with the empty key in place of one that cannot be read, the request would be
    // refused, and a refused command fetch is the server's order to unenroll: send nothing,
    // the next run tries again.
    auto [key, keyErr] = source.hmacKey();
    if (keyErr) return {{}, keyErr};
    const SigningIdentity identity{std::move(key), source.deviceID(), source.bundleID(), source.platformType()};
    signing::Sign(headers, method, RawURL, ContentType, Body, identity, source.now());
  }
  // The caller's fields are set after signing, so signing::Sign does not see them.
  for (const auto& [name, value] : ReqHeaders) headers.Set(name, value);
  return {std::move(headers), {}};
}

Response RequestHandler::Get() { return Send("GET", "httputil.Get"); }
Response RequestHandler::Post() { return Send("POST", "httputil.Post"); }
Response RequestHandler::Put() { return Send("PUT", "httputil.Put"); }
Response RequestHandler::Patch() { return Send("PATCH", "httputil.Patch"); }

Response RequestHandler::Send(const char* method, const char* prefix) {
  if (const errorutil::Error err = CheckRequestURL(RawURL)) {
    // The Get text carries one more blank than the others: callers compare these texts.
    const char* blank = std::string_view(method) == "GET" ? " " : "";
    return {0, "", errorutil::Errorf(prefix, "{}{}", blank, err)};
  }
  Response response = processRequest(method);
  if (response.err) response.err = errorutil::Wrap(prefix, response.err);
  return response;
}

Response RequestHandler::processRequest(const char* method) {
  const logger::Trace trace("RequestHandler.processRequest");
  constexpr std::string_view kPrefix = "processRequest";
  if (!IsAbsoluteURLOrPath(RawURL)) {
    return {0, "", errorutil::Errorf(kPrefix, "URL: {}, error: invalid URL", RawURL)};
  }
  if (WaitOnNetwork) {
    // A halt ends the wait: the request then fails without being sent.
    const bool reachable = detail::WaitForHost([&] { return RequestsHalted() || IsHostReachable(RawURL, settings()); },
                                               PauseBetweenProbes);
    if (!reachable) {
      return {0, "", errorutil::Errorf(kPrefix, "host: {} uncreachable/device not connected to network", RawURL)};
    }
  }
  initialize();
  const auto [headers, keyErr] = RequestHeaders(method);
  if (keyErr) return {0, "", errorutil::Wrap(std::string(kPrefix) + ": signing the request", keyErr)};
  // A bare path such as "/x" is parsed here for the first time, as CheckRequestURL parses only
  // text with a scheme.
  const auto [target, urlErr] = ParseURL(RawURL);
  // The fields are checked once the headers are complete, so the caller's own and those added by
  // signing pass the same test.
  errorutil::Error invalid = urlErr ? urlErr : CheckHeaderFields(headers);
  if (invalid) return {0, "", errorutil::Errorf(kPrefix, "sending the request: {}", invalid)};

  Response response;
  bool tooLarge = false;
  // The transfer holds pointers to target and headers, so both must outlive the call of Send
  // below.
  Transfer transfer{method, RawURL, &target, Body, &headers, CookieHeader(Cookies), false,
                    [&](long, std::string_view piece) {
                      // Tested before appending, so the body never grows past the limit: with a
                      // limit of 10 and 8 bytes held, a piece of 2 is taken, while one of 3 is
                      // refused whole and the lambda returns false.
                      tooLarge = response.body.size() + piece.size() > static_cast<uint64_t>(MaxBodyBytes);
                      if (!tooLarge) response.body.append(piece);
                      return !tooLarge;
                    }};
  transfer.timeLimit = CurrentTransferLimits().request;
  TransferResult result = client_.client->Send(transfer);
  // Without a response, any partial body is discarded, and RespHeaders keeps what an earlier
  // request left there.
  if (!result.responded) {
    response.body.clear();
    response.err = errorutil::Errorf(kPrefix, "sending the request: {}", result.err);
    return response;
  }
  response.statusCode = result.status;
  RespHeaders = std::move(result.headers);
  // tooLarge is looked at first, so the caller gets ErrBodyTooLarge whatever error the transfer
  // reports. The status, the headers and the bytes read so far stay in place beside the error.
  const errorutil::Error bodyErr = tooLarge ? ErrBodyTooLarge : result.err;
  if (bodyErr) response.err = errorutil::Wrap(std::string(kPrefix) + ": reading the body", bodyErr);
  return response;
}

}  // namespace httputil
