#pragma once
// Test helpers: a store in a private temporary folder, handles on it, and the sqlite3
// command-line shell to look at the file from outside.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "databaseutil/db_handler.h"
#include "databaseutil/store.h"
#include "tests/support/files.h"

namespace databaseutil {

// Runs `sqlite3 <path> <args...>` and returns its standard output.
inline std::string Sqlite3(const std::string& path, std::vector<std::string> args) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv{const_cast<char*>("sqlite3"), const_cast<char*>(path.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp("sqlite3", argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return output;
}

// The sqlite3 shell as another process that keeps its connection (and its locks) between
// statements: each Run waits until the shell has carried the statements out.
class ShellSession {
 public:
  explicit ShellSession(const std::string& path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execlp("sqlite3", "sqlite3", "-batch", path.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~ShellSession() {
    close(in_);
    close(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

  // What the statements printed, errors included.
  std::string Run(const std::string& statements) {
    const std::string kDone = "-- done --\n";
    const std::string input = statements + "\n.print " + kDone;
    if (write(in_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return "write failed";
    std::string output;
    char buffer[4096];
    while (!output.ends_with(kDone)) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return output + "(the shell ended)";
      output.append(buffer, static_cast<size_t>(n));
    }
    output.resize(output.size() - kDone.size());
    return output;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

class TempStore {
 public:
  explicit TempStore(int busyTimeoutMs = kBusyTimeoutMs)
      : path_(dir_ / kDatabaseFileName), store_(std::make_unique<Store>(path_, busyTimeoutMs)) {}

  const std::string& Path() const { return path_; }
  const qentest::TempDir& Dir() const { return dir_; }
  Store& Get() { return *store_; }

  // A fresh store object on the same file, as a second process would have.
  void Restart() { store_ = std::make_unique<Store>(path_); }

  // An initialised handle on the table.
  std::unique_ptr<IDBHandleFactory> Handle(DBTable table) {
    auto [handle, err] = NewDBHandle(table, *store_);
    EXPECT_FALSE(err) << err.Text();
    if (auto initErr = handle->Initialize()) ADD_FAILURE() << initErr.Text();
    return std::move(handle);
  }

  std::string Sql(const std::string& statement) { return Sqlite3(path_, {statement}); }

 private:
  qentest::TempDir dir_;
  std::string path_;
  std::unique_ptr<Store> store_;
};

}  // namespace databaseutil
