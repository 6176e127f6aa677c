#include "qenDuvoAgent/commandsocket/server.h"

#include "commonUtils/errorutil/system.h"
#include "commonUtils/syncutil/task.h"
#include "logger/logger.h"
#include "qenDuvoAgent/commandsocket/connection.h"
#include "qenDuvoAgent/commandsocket/pending_replies.h"
#include "qenDuvoAgent/commandsocket/stream.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

namespace commandsocket {
namespace {

// After a failed accept (out of descriptors, say) the loop pauses briefly instead of
// spinning on the same failure.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// A worker left without work this long ends, unless it is the last one waiting.
constexpr auto kIdleWorkerLinger = std::chrono::seconds(1);
// What a write to an eventfd adds: one.
constexpr std::string_view kOneEvent("\1\0\0\0\0\0\0\0", 8);

// Adds `fd` to the poll set, or changes what it waits for; `tag` comes back with its events.
errorutil::Error PollFor(int poll, int operation, int fd, uint32_t events, void* tag) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = tag;
  if (epoll_ctl(poll, operation, fd, &event) < 0) return errorutil::StepError("epoll_ctl", errno);
  return {};
}

}  // namespace

// Counts a request from its reading to its reply written, on its connection and among the
// process's pending replies.
class Server::InFlight {
 public:
  InFlight(Server& server, Connection& connection) : server_(server), connection_(connection) {
    ReplyPending();
    std::lock_guard lock(server_.mutex_);
    ++connection_.calls;
  }
  ~InFlight() {
    std::shared_ptr<Connection> finished;
    {
      std::lock_guard lock(server_.mutex_);
      if (--connection_.calls == 0) {
        connection_.idleSince = std::chrono::steady_clock::now();
        if (connection_.readingDone) finished = server_.Forget(connection_);
      }
    }
    ReplyWritten();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  Server& server_;
  Connection& connection_;
};

Server::~Server() {
  Close();
  CloseListener();
}

errorutil::Error Server::Listen(const std::string& path) {
  const auto [address, invalid] = SocketAddress(path);
  if (invalid) return errorutil::Wrap("listen", invalid);
  // Workers take connections without waiting: a worker woken for a connection another took
  // goes back to wait.
  sysutil::File listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return errorutil::StepError("socket", errno);
  if (bind(listener.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
    return errorutil::Errorf("bind", "{}: {}", path, errorutil::SystemErrorText(errno));
  }
  if (listen(listener.Fd(), SOMAXCONN) < 0) return errorutil::StepError("listen", errno);
  sysutil::File poll(epoll_create1(EPOLL_CLOEXEC));
  if (!poll) return errorutil::StepError("epoll_create1", errno);
  sysutil::File wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return errorutil::StepError("eventfd", errno);
  sysutil::File readyCount(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
  if (!readyCount) return errorutil::StepError("eventfd", errno);
  sysutil::File sweep(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!sweep) return errorutil::StepError("timerfd_create", errno);
  // The two counters stay readable until read: every waiting worker sees the close, and
  // each ready connection wakes workers until one takes it. The listener joins at Serve.
  if (auto err = PollFor(poll.Fd(), EPOLL_CTL_ADD, wake.Fd(), EPOLLIN, nullptr)) return err;
  if (auto err = PollFor(poll.Fd(), EPOLL_CTL_ADD, readyCount.Fd(), EPOLLIN, &ready_)) return err;
  if (auto err = PollFor(poll.Fd(), EPOLL_CTL_ADD, sweep.Fd(), EPOLLIN, &sweep_)) return err;
  {
    std::lock_guard lock(mutex_);
    poll_ = std::move(poll);
    wake_ = std::move(wake);
    readyCount_ = std::move(readyCount);
    sweep_ = std::move(sweep);
  }
  {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
  }
  StartWorker();  // the first worker, so that no thread is started on the way of a call
  return {};
}

// The accept loop runs on the workers, so that the worker which takes a connection serves
// its first call without waking another thread. Serve starts the first pass and waits for
// the loop to end.
Server::End Server::Serve(const std::function<bool()>& interrupted) {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = interrupted;
  }
  if (NextPass()) ArmListener();
  std::unique_lock lock(mutex_);
  served_.wait(lock, [&] { return closing_ || interruptedEnd_; });
  return interruptedEnd_ ? End::Interrupted : End::Closed;
}

// The top of a pass of the accept loop: acts on an interrupt, or waits for a connection.
bool Server::NextPass() {
  std::function<bool()> interrupted;
  {
    std::lock_guard lock(mutex_);
    interrupted = interrupted_;
  }
  if (interrupted && interrupted()) {
    logger::I("interrupted, rpc server ended.");
    CloseListener();
    std::lock_guard lock(mutex_);
    interruptedEnd_ = true;
    served_.notify_all();
    return false;
  }
  logger::I("unix socket listening...");
  return true;
}

void Server::ArmListener() {
  std::lock_guard lock(listenerMutex_);
  if (!listener_) return;
  // One worker at a time accepts.
  const int operation = listenerWatched_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  listenerWatched_ = true;
  if (auto err = PollFor(poll_.Fd(), operation, listener_.Fd(), EPOLLIN | EPOLLONESHOT, &listener_)) {
    logger::E("listenCommands: {}", err);
  }
}

// One pass of the accept loop, on the worker the waiting connection woke. Nothing slow
// happens before the listener is armed again for the next connection.
void Server::AcceptOne() {
  sysutil::File fd;
  int acceptErrno = 0;
  {
    std::lock_guard lock(listenerMutex_);
    if (!listener_) return;  // closed on an interrupt
    fd.Reset(accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    acceptErrno = errno;
  }
  if (closing_) return;
  if (!fd) {
    if (acceptErrno == EAGAIN || acceptErrno == EINTR) {
      ArmListener();  // another worker took it, or the peer gave up
      return;
    }
    // Out of descriptors, say: a brief pause instead of spinning on the same failure.
    logger::E("connection error: {}", errorutil::StepError("accept", acceptErrno));
    std::this_thread::sleep_for(kAcceptRetryPause);
  }
  std::shared_ptr<Connection> connection;
  if (fd) {
    std::lock_guard lock(mutex_);
    if (connections_.size() < limits_.maxConnections) {
      refusing_ = false;
      connection = std::make_shared<Connection>(std::move(fd));
      connections_.emplace(connection.get(), connection);
      ArmSweep();
    } else if (!std::exchange(refusing_, true)) {
      logger::W("listenCommands: {} connections open, refusing new ones", connections_.size());
    }
  }
  fd.Reset();  // a refused one, unread
  if (NextPass()) ArmListener();
  if (connection) Handle(connection);
}

// Puts the connection in the poll set until its next request arrives; one worker at a time
// reads it.
void Server::AwaitRequest(Connection& connection) {
  const int operation = connection.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  connection.watched = true;
  auto err = PollFor(poll_.Fd(), operation, connection.Fd(), EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, &connection);
  if (!err) return;
  logger::E("listenCommands: {}", err);
  EndReading(connection.shared_from_this());
}

void Server::StartWorker() {
  std::list<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
    if (!closing_ && workers_ < maxWorkers_) {
      const auto self = threads_.emplace(threads_.end());
      try {
        *self = std::thread(&Server::Work, this, self);
        ++workers_;
      } catch (const std::system_error& err) {
        threads_.erase(self);
        logger::E("listenCommands: starting a worker: {}", err.what());
      }
    }
  }
  for (auto& thread : ended) thread.join();
}

void Server::Work(std::list<std::thread>::iterator self) {
  syncutil::RunTask("command socket worker", [this] { WorkLoop(); });
  std::lock_guard lock(mutex_);
  ended_.splice(ended_.end(), threads_, self);
  --workers_;
  changed_.notify_all();
}

// Idle workers all wait on the poll set, and the kernel wakes one of them for each
// connection that turns readable: that worker serves the connection itself, so no other
// thread is woken on the way. While it works, another waits in its place.
void Server::WorkLoop() {
  constexpr int kLingerMs = static_cast<int>(std::chrono::milliseconds(kIdleWorkerLinger).count());
  for (;;) {
    epoll_event event{};
    ++waiting_;
    const int count = epoll_wait(poll_.Fd(), &event, 1, kLingerMs);
    const int waitErrno = errno;
    const size_t othersWaiting = --waiting_;
    if (closing_) return;
    if (count == 0) {
      if (othersWaiting > 0) return;  // idle too long, and another worker waits
      continue;
    }
    if (count < 0) {
      if (waitErrno == EINTR) continue;
      logger::E("listenCommands: {}", errorutil::StepError("epoll_wait", waitErrno));
      return;
    }
    if (othersWaiting == 0) StartWorker();
    if (event.data.ptr == &listener_) {
      AcceptOne();
      continue;
    }
    if (event.data.ptr == &sweep_) {
      Sweep();
      continue;
    }
    std::shared_ptr<Connection> connection =
        event.data.ptr == &ready_ ? TakeReady()
        : event.data.ptr != nullptr ? static_cast<Connection*>(event.data.ptr)->shared_from_this()
                                    : nullptr;
    if (connection) Handle(connection);
  }
}

// A connection whose next request was read already goes to the ready queue, and the queue's
// counter in the poll set wakes a worker for it.
void Server::MakeReady(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(connection);
  }
  if (auto err = sysutil::WriteAll(readyCount_.Fd(), kOneEvent).err) {
    logger::E("listenCommands: {}", err);
  }
}

std::shared_ptr<Connection> Server::TakeReady() {
  uint64_t count = 0;
  if (read(readyCount_.Fd(), &count, sizeof count) != sizeof count) return nullptr;  // taken by another
  std::lock_guard lock(mutex_);
  if (ready_.empty()) return nullptr;
  auto connection = std::move(ready_.front());
  ready_.pop_front();
  return connection;
}

// Serves the connection's requests until one runs or no further one has arrived. A call that
// throws, or a request too large to hold, ends this connection only; the server goes on.
void Server::Handle(const std::shared_ptr<Connection>& connection) {
  bool reading = true;  // this worker reads the connection
  bool failed = true;   // until the requests are served to the end
  syncutil::RunTask("command socket connection", [&] {
    ServeRequests(connection, reading);
    failed = false;
  });
  if (!failed) return;
  // Whoever reads the connection next finds its end.
  shutdown(connection->Fd(), SHUT_RDWR);
  if (reading) EndReading(connection);
}

void Server::ServeRequests(const std::shared_ptr<Connection>& connection, bool& reading) {
  if (!connection->checked) {
    if (auto refused = peerCheck_ ? peerCheck_(connection->Fd()) : errorutil::Error()) {
      logger::W("listenCommands: {}", refused);
      reading = false;
      EndReading(connection);
      return;
    }
    connection->checked = true;
    logger::I("received rpc message {}", "unix");
  }
  for (;;) {
    Connection::Call call;
    const Connection::Read read = connection->Next(services_, call);
    if (read != Connection::Read::Call) {
      reading = false;
      if (read == Connection::Read::Pending) {
        AwaitRequest(*connection);
      } else {
        EndReading(connection);
      }
      return;
    }
    InFlight inFlight(*this, *connection);
    if (call.refused) {
      connection->Reply(call.request, call.refused, {});
      continue;
    }
    // Reading goes on elsewhere while this worker runs the call.
    reading = false;
    if (connection->Buffered()) {
      MakeReady(connection);
    } else {
      AwaitRequest(*connection);
    }
    std::string reply;
    const errorutil::Error err = call.operation(call.arg, reply);
    connection->Reply(call.request, err, reply);
    return;
  }
}

void Server::EndReading(const std::shared_ptr<Connection>& connection) {
  std::shared_ptr<Connection> finished;
  std::lock_guard lock(mutex_);
  connection->readingDone = true;
  if (connection->calls == 0) finished = Forget(*connection);
}

// Takes the connection out of the server; it closes once its last holder lets it go.
std::shared_ptr<Connection> Server::Forget(Connection& connection) {
  auto node = connections_.extract(&connection);
  return node.empty() ? nullptr : std::move(node.mapped());
}

// While connections are open, they are looked at every quarter of the time they have for a
// request. Called under the lock.
void Server::ArmSweep() {
  if (sweepArmed_) return;
  const auto period = std::max(limits_.requestWait / 4, std::chrono::milliseconds(1));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(period);
  itimerspec timer{};
  timer.it_value.tv_sec = static_cast<time_t>(seconds.count());
  timer.it_value.tv_nsec = static_cast<long>(std::chrono::nanoseconds(period - seconds).count());
  if (timerfd_settime(sweep_.Fd(), 0, &timer, nullptr) < 0) {
    logger::E("listenCommands: {}", errorutil::StepError("timerfd_settime", errno));
    return;
  }
  sweepArmed_ = true;
}

// Ends the connections that had their time for a request and sent none whole: their reader
// finds the end as if the peer had closed.
void Server::Sweep() {
  uint64_t expirations = 0;
  if (read(sweep_.Fd(), &expirations, sizeof expirations) != sizeof expirations) return;  // taken by another
  const auto now = std::chrono::steady_clock::now();
  size_t ended = 0;
  std::lock_guard lock(mutex_);
  sweepArmed_ = false;
  for (const auto& [key, connection] : connections_) {
    if (connection->calls == 0 && !connection->readingDone && now - connection->idleSince >= limits_.requestWait) {
      shutdown(connection->Fd(), SHUT_RDWR);
      connection->idleSince = std::chrono::steady_clock::time_point::max();  // counted once
      ++ended;
    }
  }
  if (ended > 0) logger::I("listenCommands: closing {} connections that sent no request in time", ended);
  if (!connections_.empty()) ArmSweep();
}

void Server::Close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& [key, connection] : connections_) shutdown(connection->Fd(), SHUT_RDWR);
    served_.notify_all();
  }
  if (wake_) (void)sysutil::WriteAll(wake_.Fd(), kOneEvent);
  std::list<std::thread> ended;
  std::map<const Connection*, std::shared_ptr<Connection>> connections;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return workers_ == 0; });
    ended.swap(ended_);
    connections.swap(connections_);
    ready_.clear();
  }
  for (auto& thread : ended) thread.join();
}

void Server::CloseListener() {
  std::lock_guard lock(listenerMutex_);
  if (!listener_) return;
  if (auto err = listener_.Close()) logger::E("listenCommands: {}", err);
}

}  // namespace commandsocket
