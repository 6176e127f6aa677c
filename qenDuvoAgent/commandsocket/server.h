#pragma once
// The command socket's server: a listening Unix-domain stream socket whose accepted peers are
// checked, then served by one bounded pool of workers shared by every connection.
//
// The listener and the idle connections hold no thread: they wait in one poll set, on which
// the idle workers wait too. The worker woken for a new connection accepts it, checks the
// peer and serves its first request; the worker woken for a readable connection reads the
// request and runs the call itself. So a call costs one thread wake-up on the server's side.
// A connection whose call runs goes back to the poll set at once, so several calls on one
// connection run at the same time. At most `maxCalls` calls run at a time over all
// connections; while all run, requests and connections wait.
//
// A stuck peer must not wear the process down: a connection that has no call running and
// does not send its next request whole within `requestWait` is closed, and connections past
// `maxConnections` are closed as they arrive.

#include "commonUtils/errorutil/error.h"
#include "commonUtils/sysutil/file.h"
#include "qenDuvoAgent/commandsocket/services.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace commandsocket {

class Connection;

// Decides whether the process at the other end of an accepted connection is served; a
// refused peer's connection is closed before any byte is read or written.
using PeerCheck = std::function<errorutil::Error(int fd)>;

// The defaults are far above what the programs that call the agent need.
struct Limits {
  // Calls that run at a time, over all connections.
  size_t maxCalls = 64;
  // Connections open at a time.
  size_t maxConnections = 256;
  // How long a connection with no call running has to send its next request whole.
  std::chrono::milliseconds requestWait = std::chrono::seconds(30);
};

class Server {
 public:
  explicit Server(PeerCheck peerCheck, Limits limits = {})
      : peerCheck_(std::move(peerCheck)), limits_(limits), maxWorkers_(std::max<size_t>(limits.maxCalls, 1)) {}
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  errorutil::Error Register(Service service) { return services_.Register(std::move(service)); }

  // Creates the listening socket at `path`; the file's mode follows the process's umask.
  errorutil::Error Listen(const std::string& path);

  enum class End { Closed, Interrupted };
  // Runs the accept loop until it ends. Before each wait for a connection the loop asks
  // `interrupted` (from any worker), without waiting, whether to stop; if so it closes the
  // listener and Serve returns Interrupted. Returns Closed after Close. Connections still
  // open stay served until Close or their end.
  End Serve(const std::function<bool()>& interrupted = {});

  // Ends the accept loop and every connection, and waits for the calls running; so it must
  // not be called from an operation.
  void Close();

 private:
  class InFlight;

  bool NextPass();
  void ArmListener();
  void AcceptOne();
  void AwaitRequest(Connection& connection);
  void Work(std::list<std::thread>::iterator self);
  void WorkLoop();
  void Handle(const std::shared_ptr<Connection>& connection);
  void ServeRequests(const std::shared_ptr<Connection>& connection, bool& reading);
  void MakeReady(const std::shared_ptr<Connection>& connection);
  std::shared_ptr<Connection> TakeReady();
  void EndReading(const std::shared_ptr<Connection>& connection);
  std::shared_ptr<Connection> Forget(Connection& connection);
  void StartWorker();
  void CloseListener();
  void ArmSweep();
  void Sweep();

  PeerCheck peerCheck_;
  ServiceTable services_;
  const Limits limits_;
  const size_t maxWorkers_;
  sysutil::File poll_;  // epoll set of the connections waiting for a request
  sysutil::File wake_;  // in the poll set; readable once the server closes
  sysutil::File readyCount_;  // in the poll set; counts the ready connections
  sysutil::File sweep_;  // in the poll set; a timer, armed while connections are open
  std::atomic<bool> closing_{false};
  std::atomic<size_t> waiting_{0};  // workers waiting on the poll set

  std::mutex listenerMutex_;  // guards the listener against its close
  sysutil::File listener_;
  bool listenerWatched_ = false;  // in the poll set, from the start of Serve

  std::mutex mutex_;
  std::condition_variable changed_;  // for Close, as workers end
  std::condition_variable served_;   // for Serve, as the accept loop ends
  std::function<bool()> interrupted_;
  bool interruptedEnd_ = false;
  std::map<const Connection*, std::shared_ptr<Connection>> connections_;
  bool sweepArmed_ = false;
  bool refusing_ = false;  // the last connection to arrive found the limit reached
  std::deque<std::shared_ptr<Connection>> ready_;  // next request read already, no worker yet
  size_t workers_ = 0;
  std::list<std::thread> threads_;  // the running workers'
  std::list<std::thread> ended_;    // workers that ended, to be joined
};

}  // namespace commandsocket
