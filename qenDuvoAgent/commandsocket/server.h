#pragma once
// The command socket's server: a listening Unix-domain stream socket whose accepted peers are
// checked, then served on a task per connection and a task per call.

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/commandsocket/services.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace commandsocket {

// Decides whether the process at the other end of an accepted connection is served; a
// refused peer's connection is closed before any byte is read or written.
using PeerCheck = std::function<errorutil::Error(int fd)>;

class Server {
 public:
  explicit Server(PeerCheck peerCheck) : peerCheck_(std::move(peerCheck)) {}
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  errorutil::Error Register(Service service) { return services_.Register(std::move(service)); }

  // Creates the listening socket at `path`; the file's mode follows the process's umask.
  errorutil::Error Listen(const std::string& path);

  enum class End { Closed, Interrupted };
  // The accept loop. Before each wait for a connection it asks `interrupted`, without
  // waiting, whether to stop; if so it closes the listener and returns Interrupted. Returns
  // Closed after Close. Connections still open stay served until Close or their end.
  End Serve(const std::function<bool()>& interrupted = {});

  // Ends the accept loop and every connection, and waits for their tasks.
  void Close();

 private:
  struct Connection {
    std::mutex mutex;  // guards fd against being shut down and closed at the same time
    int fd = -1;
    std::atomic<bool> done{false};
    std::jthread task;
  };
  void Start(int fd);
  void Reap();
  void CloseListener();

  PeerCheck peerCheck_;
  ServiceTable services_;
  std::mutex mutex_;
  int listener_ = -1;
  bool closing_ = false;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace commandsocket
