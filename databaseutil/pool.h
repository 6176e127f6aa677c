#pragma once
// The connection pool of one database file: connections are opened on demand, handed out one
// borrower at a time, kept idle for reuse within the limits and closed once they are too old.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/sqlite.h"

namespace databaseutil {

struct PoolLimits {
  std::chrono::nanoseconds maxLifetime{5'000'000'000};
  int maxOpen = 30;
  int maxIdle = 10;
};

inline constexpr int kBusyTimeoutMs = 5000;

class ConnectionPool {
 public:
  class Lease;

  // A connection waits up to busyTimeoutMs for a lock that another process holds.
  explicit ConnectionPool(std::string path, int busyTimeoutMs = kBusyTimeoutMs);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  void SetLimits(const PoolLimits& limits);

  // A connection for one statement or transaction; waits while maxOpen are in use. Fails
  // with "database is closed" after Close.
  errorutil::Result<Lease> Acquire();
  // The same for a write: the lease also holds the process's write turn until it is given back.
  // The tasks of one process queue for their turn instead of meeting at the file's lock, where
  // each polls the others for at most the busy timeout and, with many at once, some fail with
  // "database is locked": the busy wait is left to the other program. A task that holds a lease
  // already must not ask for a write lease while a write lease holder may be waiting for it.
  errorutil::Result<Lease> AcquireForWrite();

  // Closes every connection and refuses later borrowers. The pool is never reopened.
  errorutil::Error Close();

  // Connections opened so far are not reused: the file was made anew under them.
  void Renew();

  int OpenCount() const;


 private:
  struct Pooled {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point opened;
    uint64_t generation = 0;
  };

  void Release(Pooled pooled);
  bool Expired(const Pooled& pooled, std::chrono::steady_clock::time_point now) const;

  const std::string path_;
  const int busyTimeoutMs_;
  std::mutex writer_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  PoolLimits limits_;
  std::vector<Pooled> idle_;
  int open_ = 0;
  uint64_t generation_ = 0;
  bool closed_ = false;
};

class ConnectionPool::Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  Connection& operator*() const { return *pooled_.connection; }
  Connection* operator->() const { return pooled_.connection.get(); }

 private:
  friend class ConnectionPool;
  Lease(ConnectionPool* pool, Pooled pooled) : pool_(pool), pooled_(std::move(pooled)) {}
  void Return();
  ConnectionPool* pool_ = nullptr;
  Pooled pooled_;
  std::unique_lock<std::mutex> writeTurn_;  // released once the connection is back
};

}  // namespace databaseutil
