// Kill -9 trials of the store. Each trial starts one or two writer processes, each with several
// tasks that make a new handle for every write as the agent and the tool do, and kills them at a
// random moment; some trials start from no file, so the kill can fall into the file's creation.
// The next opening of the file must then find it whole, every write reported as committed in it,
// no row that no writer wrote and no write that reported a failure.
//
//   store_trials --folder DIR [--trials N] [--writers 1|2|both] [--full-disk]
//
// With --full-disk the folder is meant to be a small file system of its own: the rows are large,
// so the file fills it, and some trials start with it nearly full, so even the creation fails
// for want of space; after such a trial the next opening happens once space is free again.
// One line reports the counts; the exit status is 1 when anything went wrong.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "databaseutil/db_handler.h"
#include "databaseutil/store.h"

namespace {

using databaseutil::DBTable;

struct Options {
  std::string folder;
  int trials = 100;
  int writers = 0;  // 0: one and two in turn
  bool fullDisk = false;
};

constexpr int kTasksPerWriter = 3;
constexpr int kNewFileEvery = 4;
constexpr char kFiller[] = "filler";

// What one trial's writers reported, from the records they sent: "t key" before a write, "o key"
// once it was committed, "f key" once it failed.
struct Reports {
  std::set<std::string> tried, committed, failed;

  void Add(std::string_view line) {
    if (line.size() < 3) return;
    const std::string key(line.substr(2));
    if (line[0] == 't') tried.insert(key);
    if (line[0] == 'o') committed.insert(key);
    if (line[0] == 'f') failed.insert(key);
  }
};

struct Totals {
  int trials = 0, twoWriters = 0, newFile = 0, nearlyFull = 0;
  int integrityFailures = 0, openFailures = 0;
  size_t rowsLost = 0, rowsNobodyWrote = 0, failedWritesLanded = 0, committed = 0, failedWrites = 0;

  bool Clean() const {
    return integrityFailures == 0 && openFailures == 0 && rowsLost == 0 && rowsNobodyWrote == 0 &&
           failedWritesLanded == 0;
  }
};

void Send(int fd, char kind, const std::string& key) {
  const std::string line = fmt::format("{} {}\n", kind, key);
  (void)!write(fd, line.data(), line.size());  // one write below PIPE_BUF: never torn
}

// A writer process: its tasks write until the process is killed.
[[noreturn]] void Write(const std::string& path, int trial, int writer, bool largeRows, int reportFd) {
  databaseutil::Store store(path);
  std::vector<std::jthread> tasks;
  for (int task = 0; task < kTasksPerWriter; ++task) {
    tasks.emplace_back([&, task] {
      std::minstd_rand random(static_cast<unsigned>(trial * 100 + writer * 10 + task));
      for (int i = 0;; ++i) {
        const std::string key = fmt::format("{}-{}-{}-{}", trial, writer, task, i);
        const size_t size = largeRows ? 1000 + random() % 3000 : 1 + random() % 64;
        Send(reportFd, 't', key);
        auto [handle, err] = databaseutil::NewDBHandle(DBTable::GenericData, store);
        if (!err) err = handle->Initialize();
        if (!err) err = handle->Insert(databaseutil::KeyValue{key, std::string(size, 'v')});
        Send(reportFd, err ? 'f' : 'o', key);
      }
    });
  }
  for (;;) pause();
}

// Reads the writers' records until the deadline, then kills them and reads the rest.
Reports RunWriters(const Options& options, int trial, int writers, std::chrono::microseconds life) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  std::vector<pid_t> pids;
  for (int writer = 0; writer < writers; ++writer) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipeFds[0]);
      Write(options.folder + "/" + databaseutil::kDatabaseFileName, trial, writer, options.fullDisk, pipeFds[1]);
    }
    if (pid > 0) pids.push_back(pid);
  }
  close(pipeFds[1]);
  Reports reports;
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + life;
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!killed && left.count() <= 0) {
      for (pid_t pid : pids) kill(pid, SIGKILL);
      for (pid_t pid : pids) waitpid(pid, nullptr, 0);
      killed = true;
    }
    pollfd readable{pipeFds[0], POLLIN, 0};
    if (poll(&readable, 1, killed ? -1 : static_cast<int>(std::max<int64_t>(left.count(), 0))) < 0) continue;
    if (readable.revents == 0) continue;
    char buffer[65536];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // every writer is gone
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      reports.Add(std::string_view(pending).substr(0, end));
    }
  }
  close(pipeFds[0]);
  return reports;
}

// Opens the file as the next start would and reads what is in it; empty `err` on success.
struct Found {
  std::string err;
  std::string integrity;
  std::set<std::string> keys;
};
Found Open(const std::string& path) {
  databaseutil::Store store(path);
  auto [pool, err] = store.Initialize();
  if (err) return {err.Text(), {}, {}};
  auto [connection, leaseErr] = pool->Acquire();
  if (leaseErr) return {leaseErr.Text(), {}, {}};
  auto [integrity, checkErr] = databaseutil::FirstColumn(*connection, "PRAGMA integrity_check");
  if (checkErr) return {{}, checkErr.Text(), {}};  // a check that cannot finish found damage
  auto [keys, readErr] = databaseutil::FirstColumn(*connection, "SELECT Key FROM GenericData");
  if (readErr) return {readErr.Text(), {}, {}};
  return {{}, fmt::format("{}", fmt::join(integrity, "; ")), {keys.begin(), keys.end()}};
}

// The first faults in detail; the counts tell the rest.
void Report(const char* what, int trial, const std::string& detail) {
  static int reported = 0;
  if (++reported <= 20) std::fprintf(stderr, "trial %d: %s: %s\n", trial, what, detail.c_str());
}

// Leaves `room` bytes free on the folder's file system.
void FillUpTo(const std::string& folder, size_t room) {
  const auto space = std::filesystem::space(folder);
  const int fd = open((folder + "/" + kFiller).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string block(4096, 'f');
  for (size_t written = 0; written + room < space.available && write(fd, block.data(), block.size()) > 0;) {
    written += block.size();
  }
  close(fd);
}

void RemoveStore(const std::string& folder) {
  for (const char* suffix : {"", "-journal"}) std::filesystem::remove(folder + "/" + databaseutil::kDatabaseFileName + suffix);
}

// Opens the file as the next start would; a trial that left no room for it gets its room back
// first, as an administrator would free it.
Found OpenAfter(const Options& options, bool nearlyFull) {
  const std::string path = options.folder + "/" + databaseutil::kDatabaseFileName;
  Found found = Open(path);
  const bool full = found.err.find("disk is full") != std::string::npos;
  std::filesystem::remove(options.folder + "/" + kFiller);
  if (nearlyFull && full) found = Open(path);
  return found;
}

int Run(const Options& options) {
  std::mt19937 random(std::random_device{}());
  Totals totals;
  Reports sinceNewFile;  // what the writers reported since the file was made
  for (int trial = 0; trial < options.trials; ++trial) {
    const bool newFile = trial % kNewFileEvery == 0;
    const int writers = options.writers != 0 ? options.writers : 1 + trial % 2;
    const bool nearlyFull = options.fullDisk && newFile && trial % (2 * kNewFileEvery) == 0;
    if (newFile) {
      RemoveStore(options.folder);
      sinceNewFile = {};
    }
    if (nearlyFull) FillUpTo(options.folder, random() % (32 * 1024));
    // A new file is killed early as often as late, to fall into its creation.
    const auto life = std::chrono::microseconds(newFile ? random() % 10000 : 1000 + random() % 120000);
    const Reports reports = RunWriters(options, trial, writers, life);
    sinceNewFile.tried.insert(reports.tried.begin(), reports.tried.end());
    sinceNewFile.committed.insert(reports.committed.begin(), reports.committed.end());
    sinceNewFile.failed.insert(reports.failed.begin(), reports.failed.end());
    ++totals.trials;
    totals.twoWriters += writers == 2;
    totals.newFile += newFile;
    totals.nearlyFull += nearlyFull;
    totals.committed += reports.committed.size();
    totals.failedWrites += reports.failed.size();

    const Found found = OpenAfter(options, nearlyFull);
    if (!found.err.empty()) {
      ++totals.openFailures;
      Report("opening failed", trial, found.err);
      continue;
    }
    if (found.integrity != "ok") {
      ++totals.integrityFailures;
      Report("integrity check", trial, found.integrity);
    }
    // Each fault counts once: a row found lost or landed is not looked for again.
    for (auto key = sinceNewFile.committed.begin(); key != sinceNewFile.committed.end();) {
      if (found.keys.contains(*key)) {
        ++key;
        continue;
      }
      ++totals.rowsLost;
      Report("committed row lost", trial, *key);
      key = sinceNewFile.committed.erase(key);
    }
    for (const auto& key : found.keys) {
      if (!sinceNewFile.tried.contains(key)) {
        ++totals.rowsNobodyWrote;
        Report("row that no writer wrote", trial, key);
      }
      if (sinceNewFile.failed.erase(key) != 0) {
        ++totals.failedWritesLanded;
        Report("failed write landed", trial, key);
      }
    }
    sinceNewFile.tried.insert(found.keys.begin(), found.keys.end());
  }
  std::printf(
      "%d trials (%d with two writer processes, %d from a new file, %d of them on a nearly full disk): "
      "%d integrity failures, %d failed openings, %zu committed rows lost, %zu rows that no writer wrote, "
      "%zu failed writes that landed; %zu rows committed, %zu writes failed\n",
      totals.trials, totals.twoWriters, totals.newFile, totals.nearlyFull, totals.integrityFailures,
      totals.openFailures, totals.rowsLost, totals.rowsNobodyWrote, totals.failedWritesLanded, totals.committed,
      totals.failedWrites);
  return totals.Clean() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--folder") options.folder = value, ++i;
    else if (arg == "--trials") options.trials = std::atoi(value), ++i;
    else if (arg == "--writers") options.writers = std::string_view(value) == "both" ? 0 : std::atoi(value), ++i;
    else if (arg == "--full-disk") options.fullDisk = true;
    else options.folder.clear(), i = argc;
  }
  if (options.folder.empty() || options.trials <= 0 || options.writers < 0 || options.writers > 2) {
    std::fprintf(stderr, "usage: %s --folder DIR [--trials N] [--writers 1|2|both] [--full-disk]\n", argv[0]);
    return 2;
  }
  return Run(options);
}
