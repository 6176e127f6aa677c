/*
 * Carries framed messages over a unix stream socket, with reads and writes that wait in poll
 * against an absolute deadline. open picks a path, connects and checks the peer's ids before
 * anything is written. Send then numbers, encodes and frames an envelope; Recv reads a header,
 * checks its length and only then allocates, reads and decodes the payload. These calls share one
 * connection and one message counter, so open comes first, and the counter restarts with each
 * connection attempt.
 */
#include "qenTandro/comm.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/processutil/peer.h"
#include "commonUtils/sysutil/safe_path.h"
#include "logger/logger.h"

namespace qenTandro {
namespace {

using Clock = std::chrono::steady_clock;

// 0 once `fd` is ready for `events` (or failed, which the next call reports), ETIMEDOUT when
// the deadline passed first, else the error number of poll.
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so a remainder under a millisecond still polls for 1 ms instead of reporting the
    // timeout early. Taken anew each round: a poll cut short by a signal goes on with only the
    // time left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd waiting{fd, events, 0};
    // poll takes an int, so a longer wait is cut to INT_MAX milliseconds and the loop goes round
    // again.
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

struct Transfer {
  size_t bytes = 0;  // moved before the end of the stream or the failure
  int error = 0;     // 0: done, or the stream ended
};

// Tries recv first and waits only on EAGAIN, so bytes already queued are taken even when the
// deadline has passed. A count below size with error 0 means that the peer closed the stream; the
// caller has to compare the two.
Transfer ReadFull(int fd, char* buffer, size_t size, Clock::time_point deadline) {
  Transfer done;
  while (done.bytes < size) {
    const ssize_t got = recv(fd, buffer + done.bytes, size - done.bytes, MSG_DONTWAIT);
    if (got > 0) {
      done.bytes += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      done.error = errno == EAGAIN ? WaitFor(fd, POLLIN, deadline) : errno;
      if (done.error != 0) break;
    }
  }
  return done;
}

int WriteFull(int fd, std::string_view data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    // Without MSG_NOSIGNAL, writing to a peer that has closed its end would raise SIGPIPE, which
    // by default ends the process; with it the call fails with EPIPE.
    const ssize_t put = send(fd, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put >= 0) {
      sent += static_cast<size_t>(put);
    } else if (errno != EINTR) {
      if (errno != EAGAIN) return errno;
      if (const int error = WaitFor(fd, POLLOUT, deadline)) return error;
    }
  }
  return 0;
}

errorutil::Error EndOfStream() { return errorutil::Error("reading: end of stream"); }

}  // namespace

std::string Frame(std::string_view payload) {
  // The length counts the header: a 10-byte payload gives 18, written as 0, 0, 0, 18. The shifts
  // put the highest byte first whatever the machine's byte order. Send bounds the payload before
  // it gets here, so the cast loses nothing.
  const auto length = static_cast<uint32_t>(kHeaderSize + payload.size());
  std::string frame = {'G', 'R', '\x01', '\x01', static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
  return frame.append(payload);
}

errorutil::Error Comm::connect(std::string_view candidate) {
  // The path is opened without following a link, and the connection made through that
  // descriptor, so a link planted on the way cannot lead elsewhere.
  auto [entry, err] = sysutil::OpenSocketEntry(candidate);
  if (err) return errorutil::Wrap("connecting", err);
  sysutil::File socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return errorutil::StepError("connecting", errno);
  // A unix socket's connect waits for room in the listener's queue as long as a send may
  // (SO_SNDTIMEO); zero would mean without end.
  const auto connectLimit =
      std::max<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(limits.connect).count(), 1);
  // Whole seconds and the rest: 200 ms is 200000 microseconds, giving {0, 200000}. A zero or
  // negative limit was raised to 1 microsecond above.
  const timeval limit{static_cast<time_t>(connectLimit / 1000000), static_cast<suseconds_t>(connectLimit % 1000000)};
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  // sun_path starts zeroed and the copy stops one byte short, so the path stays terminated. entry
  // has to stay open until connect returns, since the address goes through its descriptor.
  sysutil::DescriptorPath(entry).copy(address.sun_path, sizeof address.sun_path - 1);
  if (setsockopt(socket.Fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return errorutil::StepError("connecting", errno);
  }
  int result = 0;
  do {
    result = ::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Running out of SO_SNDTIMEO shows up as EAGAIN, whose text would mislead; it is reported as a
    // timeout.
    return errorutil::StepError("connecting", errno == EAGAIN || errno == EINPROGRESS ? ETIMEDOUT : errno);
  }
  connection_ = std::move(socket);
  return {};
}

errorutil::Error Comm::open(std::span<const std::string_view> defaults) {
  const std::string_view named[] = {path};
  errorutil::Error last;
  for (const std::string_view candidate : path.empty() ? defaults : std::span<const std::string_view>(named)) {
    // Messages are numbered per connection: the first Send after open carries 1.
    sequence_ = 0;
    if (auto err = connect(candidate)) {
      last = errorutil::Wrap("open", err);
      continue;
    }
    const int fd = connection_.Fd();
    auto refused = peer ? processutil::ValidatePeerCredential(fd, *peer) : processutil::ValidatePeerCredential(fd);
    // Nothing has been written to the peer at this point. path is still empty if none was named,
    // so a refused default is not remembered.
    if (refused) {
      if (auto err = connection_.Close()) logger::E("open: {}", err);
      return errorutil::Wrap("open", refused);
    }
    // The default that accepted is kept, so a later open on this object tries that path alone.
    if (path.empty()) path = candidate;
    return {};
  }
  return last;
}

errorutil::Error Comm::close() { return connection_.Close(); }

errorutil::Error Comm::write(std::string_view frame) {
  if (!connection_) return errorutil::Errorf("write", "no connection");
  // The limit covers the whole frame, not each send.
  if (const int error = WriteFull(connection_.Fd(), frame, Clock::now() + limits.write)) {
    return errorutil::Wrap("write", errorutil::StepError("writing", error));
  }
  return {};
}

errorutil::Result<std::string> Comm::read() {
  if (!connection_) return {{}, errorutil::Errorf("read", "no connection")};
  // One limit for the whole reply, so a peer sending a byte now and then cannot stretch it.
  const auto deadline = Clock::now() + limits.reply;
  unsigned char header[kHeaderSize];
  const Transfer head = ReadFull(connection_.Fd(), reinterpret_cast<char*>(header), kHeaderSize, deadline);
  if (head.error != 0) return {{}, errorutil::Wrap("read", errorutil::StepError("reading", head.error))};
  // No byte at all is the end of the stream; 1 to 7 bytes are a header cut short and are reported
  // with their count.
  if (head.bytes == 0) return {{}, errorutil::Wrap("read", EndOfStream())};
  if (head.bytes < kHeaderSize) return {{}, errorutil::Errorf("read", "invalid Header size detected: {}", head.bytes)};
  const uint32_t length = uint32_t{header[4]} << 24 | uint32_t{header[5]} << 16 | uint32_t{header[6]} << 8 | header[7];
  // Both bounds must be checked before the allocation: a length under 8 would wrap the unsigned
  // subtraction to a huge size, and one above the limit would let the peer decide how much memory
  // is claimed. Exactly 8 passes and gives an empty payload, which Decode rejects as invalid JSON.
  if (length < kHeaderSize) return {{}, errorutil::Errorf("read", "invalid frame length: {}", length)};
  if (length > kMaxFrameSize) {
    return {{}, errorutil::Errorf("read", "frame length {} exceeds the limit of {} bytes", length, kMaxFrameSize)};
  }
  std::string payload(length - kHeaderSize, '\0');
  const Transfer body = ReadFull(connection_.Fd(), payload.data(), payload.size(), deadline);
  if (body.error != 0) return {{}, errorutil::Wrap("read", errorutil::StepError("reading", body.error))};
  if (body.bytes < payload.size()) return {{}, errorutil::Wrap("read", EndOfStream())};
  return {std::move(payload), {}};
}

errorutil::Error Comm::Send(JSONPayload envelope) {
  constexpr std::string_view kPrefix = "qenTandro.Send";
  // Both numbers get the same new value. The counter moves before the size check, so a message
  // that does not fit still uses up a number.
  envelope.SequenceNumber = envelope.ReferenceSequenceNumber = ++sequence_;
  const std::string payload = Encode(envelope);
  if (payload.size() > kMaxFrameSize - kHeaderSize) {
    return errorutil::Errorf(kPrefix, "the message does not fit a frame");
  }
  // The log line needs an encoding of its own, with the secrets replaced; the level test spares
  // that work when D is off.
  if (logger::Enabled(logger::Level::D)) logger::D("[send]: {}", Encode(envelope, Secrets::Withheld));
  return errorutil::Wrap(kPrefix, write(Frame(payload)));
}

errorutil::Result<JSONPayload> Comm::Recv() {
  constexpr std::string_view kPrefix = "qenTandro.Recv";
  auto [payload, err] = read();
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  logger::D("qenTandr.Recv: payload: {}", payload);
  auto [envelope, invalid] = Decode(payload);
  return {std::move(envelope), errorutil::Wrap(kPrefix, invalid)};
}

}  // namespace qenTandro
