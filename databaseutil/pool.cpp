/*
 * Lends connections through leases that give them back on destruction. The count open_ covers idle
 * and lent connections as well as those still being opened, and with idle_, the limits and the
 * generation it is guarded by mutex_. Opening and closing happen outside that lock, so slow file
 * work doesn't hold up other borrowers. Leases point back to the pool, which must outlive them.
 */
#include "databaseutil/pool.h"

#include <utility>

namespace databaseutil {

using Clock = std::chrono::steady_clock;

ConnectionPool::ConnectionPool(std::string path, int busyTimeoutMs)
    : path_(std::move(path)), busyTimeoutMs_(busyTimeoutMs) {}

// A destructor has no one to report a failed close to.
ConnectionPool::~ConnectionPool() { (void)Close(); }

void ConnectionPool::SetLimits(const PoolLimits& limits) {
  std::vector<Pooled> surplus;
  {
    std::lock_guard lock(mutex_);
    limits_ = limits;
    // With 12 idle and maxIdle 10, two are dropped; a negative limit counts as 0.
    while (idle_.size() > static_cast<size_t>(std::max(limits_.maxIdle, 0))) {
      surplus.push_back(std::move(idle_.back()));
      idle_.pop_back();
      --open_;
    }
  }
  released_.notify_all();
}

bool ConnectionPool::Expired(const Pooled& pooled, Clock::time_point now) const {
  // A lifetime of zero or less means no age limit.
  return pooled.generation != generation_ ||
         (limits_.maxLifetime.count() > 0 && now - pooled.opened >= limits_.maxLifetime);
}

errorutil::Result<ConnectionPool::Lease> ConnectionPool::Acquire() {
  std::vector<Pooled> stale;  // closed outside the lock
  uint64_t generation = 0;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (closed_) return {Lease(), errorutil::Error("database is closed")};
      const auto now = Clock::now();
      while (!idle_.empty()) {
        // The connection returned last is lent first.
        Pooled pooled = std::move(idle_.back());
        idle_.pop_back();
        if (!Expired(pooled, now)) return {Lease(this, std::move(pooled)), {}};
        --open_;
        stale.push_back(std::move(pooled));
      }
      if (limits_.maxOpen <= 0 || open_ < limits_.maxOpen) break;
      // A wake-up promises nothing: the loop checks closing, idle connections and the limit again.
      released_.wait(lock);
    }
    ++open_;  // reserved while the connection opens
    // Noted before opening, so a Renew during the open makes this connection outdated and it isn't
    // kept on release.
    generation = generation_;
  }
  stale.clear();
  auto [connection, err] = Connection::Open(path_, busyTimeoutMs_);
  if (err) {
    {
      std::lock_guard lock(mutex_);
      // The reserved place is given back, or failed opens would use up maxOpen.
      --open_;
    }
    released_.notify_one();
    return {Lease(), err};
  }
  return {Lease(this, Pooled{std::move(connection), Clock::now(), generation}), {}};
}

errorutil::Result<ConnectionPool::Lease> ConnectionPool::AcquireForWrite() {
  // The turn comes before the connection, so queued writers don't occupy connections. If Acquire
  // fails, it is released on return.
  std::unique_lock turn(writer_);
  auto [lease, err] = Acquire();
  if (!err) lease.writeTurn_ = std::move(turn);
  return {std::move(lease), err};
}

void ConnectionPool::Release(Pooled pooled) {
  // A borrower that left its transaction open must not hand it (and its locks) to the next one:
  // it is rolled back, and a connection that stays inside one is closed instead of kept.
  bool reusable = !pooled.connection->InTransaction();
  if (!reusable) reusable = !pooled.connection->Exec("ROLLBACK") && !pooled.connection->InTransaction();
  {
    std::lock_guard lock(mutex_);
    if (reusable && !closed_ && !Expired(pooled, Clock::now()) &&
        idle_.size() < static_cast<size_t>(std::max(limits_.maxIdle, 0))) {
      idle_.push_back(std::move(pooled));
    } else {
      --open_;
    }
  }
  released_.notify_one();
  // A connection not kept closes here, outside the lock.
}

errorutil::Error ConnectionPool::Close() {
  std::vector<Pooled> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Lent connections stay counted until Release: with 3 open and 2 idle, 1 remains.
    open_ -= static_cast<int>(idle_.size());
    idle.swap(idle_);
  }
  released_.notify_all();
  return {};
}

void ConnectionPool::Renew() {
  std::vector<Pooled> idle;
  {
    std::lock_guard lock(mutex_);
    // Lent connections keep the old number and are therefore closed when they come back.
    ++generation_;
    open_ -= static_cast<int>(idle_.size());
    idle.swap(idle_);
  }
  released_.notify_all();
}

int ConnectionPool::OpenCount() const {
  std::lock_guard lock(mutex_);
  return open_;
}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      pooled_(std::move(other.pooled_)),
      writeTurn_(std::move(other.writeTurn_)) {}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // Gives back the lease's current connection before taking over the other's.
    Return();
    pool_ = std::exchange(other.pool_, nullptr);
    pooled_ = std::move(other.pooled_);
    writeTurn_ = std::move(other.writeTurn_);
  }
  return *this;
}

ConnectionPool::Lease::~Lease() { Return(); }

void ConnectionPool::Lease::Return() {
  if (pool_ != nullptr) std::exchange(pool_, nullptr)->Release(std::move(pooled_));
  // Unlocked after Release, so the next writer starts once this connection's open transaction has
  // been dealt with.
  if (writeTurn_.owns_lock()) writeTurn_.unlock();
}

}  // namespace databaseutil
