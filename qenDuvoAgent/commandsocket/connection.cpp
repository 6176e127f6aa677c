/*
 * Turns the bytes of a connection into calls and sends their replies. A call is two decoded
 * values, header and body; header_ carries the first across rounds that end Pending, so the reader
 * can call Next again whenever more bytes arrive. Reply builds both of its values in one string
 * under the write lock.
 */
#include "qenDuvoAgent/commandsocket/connection.h"

#include "logger/logger.h"

namespace commandsocket {

Connection::Read Connection::Next(const ServiceTable& services, Call& call) {
  if (!header_) {
    commandsocket::Request request;
    if (auto err = decoder_.Request(request)) {
      if (err.Is(ErrWouldBlock)) return Read::Pending;
      if (!err.Is(ErrEndOfInput)) logger::D("listenCommands: reading request header: {}", err);
      return Read::Ended;
    }
    header_ = std::move(request);
  }
  auto [operation, notFound] = services.Find(header_->serviceMethod);
  errorutil::Error refused = notFound;
  std::string arg;
  if (notFound) {
    // A broken stream shows at the next header.
    if (auto err = decoder_.Discard(); err.Is(ErrWouldBlock)) return Read::Pending;
  } else if (auto err = decoder_.Text(arg)) {
    if (err.Is(ErrWouldBlock)) return Read::Pending;
    // The refused body's header is kept, so the caller still gets a reply; if the stream itself
    // broke, the next header read ends the connection.
    refused = err;
  }
  call = {std::move(*header_), std::move(operation), std::move(arg), std::move(refused)};
  header_.reset();
  return Read::Call;
}

void Connection::Reply(const commandsocket::Request& request, const errorutil::Error& err,
                       std::string_view reply) {
  std::string out;
  // Encoding is locked along with sending, because type definitions go out once and must reach the
  // peer before the values that use them.
  std::lock_guard lock(writeMutex_);
  encoder_.Response(out, {request.serviceMethod, request.seq, err ? err.Text() : std::string()});
  if (err) {
    encoder_.Empty(out);  // a failed operation's reply text is not sent
  } else {
    encoder_.Text(out, reply);
  }
  if (auto sendErr = SendAll(Fd(), out)) logger::W("listenCommands: writing reply: {}", sendErr);
}

}  // namespace commandsocket
