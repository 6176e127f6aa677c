// Privileges, peer checks and Start as root inside the sandbox, with the real service account.
// Anything that changes this process's ids or the recorded identity runs in a forked child.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commonUtils/processutil/processutil.h"
#include "datainterface/testsupport.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/startable.h"

namespace processutil {
namespace {

using namespace std::chrono_literals;

// Inside InChild: reports the failed condition on standard error and ends the child.
#define CHILD_CHECK(condition)                                                          \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      _exit(1);                                                                         \
    }                                                                                   \
  } while (0)

struct ChildResult {
  int code = -1;
  std::string errOut;
};

// Runs `body` in a forked child and collects its exit code and standard error.
ChildResult InChild(const std::function<void()>& body) {
  int pipe[2];
  EXPECT_EQ(pipe2(pipe, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe[1], STDERR_FILENO);
    body();
    _exit(0);
  }
  close(pipe[1]);
  ChildResult result;
  char buffer[1024];
  for (ssize_t n; (n = read(pipe[0], buffer, sizeof buffer)) > 0;) result.errOut.append(buffer, static_cast<size_t>(n));
  close(pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

struct Account {
  uid_t uid;
  gid_t gid;
};

Account AccountOf(const char* name) {
  const passwd* entry = getpwnam(name);
  return entry ? Account{entry->pw_uid, entry->pw_gid} : Account{0, 0};
}

// Takes all ids of the account, first regaining root where the real id allows it.
void BecomeFully(Account account) {
  CHILD_CHECK(geteuid() == 0 || seteuid(0) == 0);
  CHILD_CHECK(setgroups(0, nullptr) == 0);
  CHILD_CHECK(setresgid(account.gid, account.gid, account.gid) == 0);
  CHILD_CHECK(setresuid(account.uid, account.uid, account.uid) == 0);
}

// The agent's shape: real ids root, effective (and saved) ids the service account.
void BecomeAgent(Account service) {
  CHILD_CHECK(setgroups(0, nullptr) == 0);
  CHILD_CHECK(setresgid(0, service.gid, service.gid) == 0);
  CHILD_CHECK(setresuid(0, service.uid, service.uid) == 0);
}

class ProcessUtilRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    service_ = AccountOf("qenuser");
    nobody_ = AccountOf("nobody");
    ASSERT_NE(service_.uid, 0u);
    ASSERT_NE(nobody_.uid, 0u);
    // Other users reach the socket and the probes' output through this folder.
    chmod(dir_.Path().c_str(), 0755);
  }
  Account service_{};
  Account nobody_{};
  qentest::TempDir dir_;
};

TEST_F(ProcessUtilRoot, ElevationSwitchesTheWholeProcessWithOneHolderAtATime) {
  const ChildResult result = InChild([&] {
    BecomeAgent(service_);
    InitPrivileges();
    CHILD_CHECK(RecordedIdentity().uid == service_.uid && RecordedIdentity().gid == service_.gid);

    // Every thread sees the raised ids while one task holds them.
    ElevatePrivileges();
    std::thread([] { CHILD_CHECK(geteuid() == 0 && getegid() == 0); }).join();
    DropPrivileges();
    std::thread([&] { CHILD_CHECK(geteuid() == service_.uid && getegid() == service_.gid); }).join();

    std::atomic<int> holders{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> notRaised{false};
    {
      std::vector<std::jthread> tasks;
      for (int t = 0; t < 4; ++t) {
        tasks.emplace_back([&] {
          for (int i = 0; i < 25; ++i) {
            ElevatePrivileges();
            if (++holders > 1) overlapped = true;
            if (geteuid() != 0 || getegid() != 0) notRaised = true;
            std::this_thread::sleep_for(100us);
            --holders;
            DropPrivileges();
          }
        });
      }
    }
    CHILD_CHECK(!overlapped);
    CHILD_CHECK(!notRaised);
    // Only the effective ids ever moved.
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    getresuid(&ruid, &euid, &suid);
    getresgid(&rgid, &egid, &sgid);
    CHILD_CHECK(ruid == 0 && euid == service_.uid && suid == service_.uid);
    CHILD_CHECK(rgid == 0 && egid == service_.gid && sgid == service_.gid);
  });
  EXPECT_EQ(result.code, 0) << result.errOut;
}

TEST_F(ProcessUtilRoot, ElevationWithNothingToRaiseStillHoldsTheLock) {
  const ChildResult result = InChild([] {
    ElevatePrivileges();  // already the real user: nothing changes
    std::atomic<bool> entered{false};
    std::thread other([&] {
      ElevatePrivileges();
      entered = true;
      DropPrivileges();
    });
    std::this_thread::sleep_for(100ms);
    CHILD_CHECK(!entered);
    DropPrivileges();
    other.join();
    CHILD_CHECK(entered);
    CHILD_CHECK(RecordedIdentity().uid == 0);  // the first drop recorded the ids
  });
  EXPECT_EQ(result.code, 0) << result.errOut;
}

TEST_F(ProcessUtilRoot, ASecondInitChangesNothing) {
  const ChildResult result = InChild([&] {
    BecomeAgent(service_);
    InitPrivileges();
    CHILD_CHECK(seteuid(0) == 0);
    InitPrivileges();
    CHILD_CHECK(RecordedIdentity().uid == service_.uid);
  });
  EXPECT_EQ(result.code, 0) << result.errOut;
}

TEST_F(ProcessUtilRoot, ARaisedStartUpChoreBeforeInitIsNoSecondInit) {
  const datainterface::testing::LogCapture log;
  logger::I("opens the log for the child");
  const ChildResult result = InChild([&] {
    BecomeAgent(service_);
    Raised([] { CHILD_CHECK(geteuid() == 0); });
    InitPrivileges();
    CHILD_CHECK(RecordedIdentity().uid == service_.uid && geteuid() == service_.uid);
  });
  EXPECT_EQ(result.code, 0) << result.errOut;
  EXPECT_TRUE(log.Only("I opens the log")) << log.Text();
}

TEST_F(ProcessUtilRoot, AFailedDropEndsTheProcess) {
  const ChildResult result = InChild([&] {
    InitPrivileges();  // records root
    BecomeFully(nobody_);
    ElevatePrivileges();
    DropPrivileges();  // cannot return to root: must not go on
  });
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.errOut, "processutil.DropPrivileges: setting the effective group id: Operation not permitted\n");
}

bool AppearsSoon(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string Ids(const char* label, unsigned id) {
  const std::string text = std::to_string(id);
  return std::string(label) + ":\t" + text + "\t" + text + "\t" + text + "\t" + text + "\n";
}

// The probe's lines for a program that runs with every id of the account and its own groups.
std::string AccountIdLines(const char* user) {
  const passwd* entry = getpwnam(user);
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  getgrouplist(user, entry->pw_gid, groups.data(), &count);
  std::string groupList;
  for (int i = 0; i < count; ++i) groupList += std::to_string(groups[static_cast<size_t>(i)]) + " ";
  return Ids("Uid", entry->pw_uid) + Ids("Gid", entry->pw_gid) + "Groups:\t" + groupList + "\n";
}

// The probe's id lines out of a report.
std::string IdLines(const std::string& report) {
  std::istringstream lines(report);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Uid:") || line.starts_with("Gid:") || line.starts_with("Groups:")) kept += line + "\n";
  }
  return kept;
}

// What the probe reports when it runs fully as the account, with that account's own groups,
// in a session of its own, with a clean signal state and only the expected descriptors.
std::string ExpectedReport(const char* user, const std::string& argv0, const std::string& descriptors) {
  return "argv0 " + argv0 + "\n" + descriptors + "session own\n" + AccountIdLines(user) +
         "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";
}

TEST_F(ProcessUtilRoot, StartRunsTheProgramAsTheUserInACleanNewSession) {
  QEN_REQUIRE_STARTABLE_PROGRAMS();
  const std::string probe = dir_ / "probe";
  std::filesystem::copy_file(PROBE, probe);
  chmod(probe.c_str(), 0755);
  const std::string stray = dir_ / "stray";
  const std::string given = dir_ / "given";
  qentest::WriteFile(stray, "");
  qentest::WriteFile(given, "");
  const std::string reports = dir_ / "reports";
  ASSERT_EQ(mkdir(reports.c_str(), 0777), 0);
  chmod(reports.c_str(), 0777);

  const std::string nulls = "fd 0 /dev/null\nfd 1 /dev/null\nfd 2 /dev/null\n";
  const std::string files = "fd 0 /dev/null\nfd 1 " + given + "\nfd 2 " + given + "\nfd 3 " + given + "\n";
  const struct {
    const char* user;  // as given; empty means the service account
    const char* account;
    bool detach;
    std::string report;
  } cases[] = {
      {"", "qenuser", false, ExpectedReport("qenuser", probe, nulls)},
      {"root", "root", false, ExpectedReport("root", probe, nulls)},
      // Detached: argument zero is the base name, the descriptors are the given ones.
      {"nobody", "nobody", true, ExpectedReport("nobody", "probe", files)},
      {"qenuser", "qenuser", true, ExpectedReport("qenuser", "probe", files)},
  };
  const ChildResult result = InChild([&] {
    // What the started programs must not inherit: a stray descriptor, a blocked and an
    // ignored signal.
    CHILD_CHECK(open(stray.c_str(), O_RDONLY) >= 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    signal(SIGUSR2, SIG_IGN);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(given.c_str(), O_WRONLY | O_CLOEXEC);
    CHILD_CHECK(null >= 0 && out >= 0);
    BecomeAgent(service_);
    InitPrivileges();

    int number = 0;
    for (const auto& c : cases) {
      const std::string report = reports + "/" + std::to_string(number++);
      Process process;
      process.AppPath = probe;
      process.Args = {report};
      process.User = c.user;
      process.Detach = c.detach;
      if (c.detach) process.Files = {null, out, out, out};
      const errorutil::Error err = process.Start();
      if (err) std::fprintf(stderr, "%s\n", err.Text().c_str());
      CHILD_CHECK(!err);
      CHILD_CHECK(process.User == c.account);
      CHILD_CHECK(AppearsSoon(report));
      const std::string seen = qentest::ReadFile(report);
      if (seen != c.report) std::fprintf(stderr, "got:\n%s\nwanted:\n%s", seen.c_str(), c.report.c_str());
      CHILD_CHECK(seen == c.report);
    }
    // Every child was reaped by the runner when it ended: none stays behind, not even as a
    // zombie. The look leaves any zombie in place, so the runner alone can have reaped it.
    bool reaped = false;
    for (int i = 0; i < 1000 && !reaped; ++i) {
      siginfo_t info{};
      reaped = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD &&
               GetProcessCount("probe") == 0;
      std::this_thread::sleep_for(10ms);
    }
    CHILD_CHECK(reaped);
    // The caller's own ids are untouched.
    CHILD_CHECK(getuid() == 0 && geteuid() == service_.uid && getegid() == service_.gid);
  });
  EXPECT_EQ(result.code, 0) << result.errOut;
}

TEST_F(ProcessUtilRoot, RunAsANamedAccountGivesTheProgramAllItsIdsRaisedOrNot) {
  const auto ids = [](Account a) {
    return fmt::format("Uid:\t{0}\t{0}\t{0}\t{0}\nGid:\t{1}\t{1}\t{1}\t{1}\n", a.uid, a.gid);
  };
  const struct {
    const char* user;
    std::string want;
  } cases[] = {
      {"root", ids({0, 0})},
      {"nobody", ids(nobody_)},
  };
  const ChildResult result = InChild([&] {
    BecomeAgent(service_);
    for (const auto& c : cases) {
      Process process;
      // Not through a shell: a shell whose ids differ sets its effective ids to the real ones.
      process.AppPath = "grep";
      process.Args = {"-E", "^(Uid|Gid):", "/proc/self/status"};
      process.User = c.user;
      const RunResult run = process.Run();
      if (run.err || run.out != c.want) {
        std::fprintf(stderr, "%s: %s\n%s", c.user, run.err ? run.err.Text().c_str() : "", run.out.c_str());
      }
      CHILD_CHECK(!run.err && run.out == c.want);
    }
    Process unknown;
    unknown.AppPath = "/bin/true";
    unknown.User = "no-such-user";
    CHILD_CHECK(unknown.Run().err.Text() == "Process.Run: looking up the user [no-such-user]: unknown user no-such-user");
  });
  EXPECT_EQ(result.code, 0) << result.errOut;
}

// Outside a raised section a child of the agent carries none of root's ids, so a program run
// as the service account cannot take root back; inside one it runs as root.
TEST_F(ProcessUtilRoot, RunOutsideARaisedSectionGivesTheChildEveryIdOfTheServiceAccount) {
  QEN_REQUIRE_STARTABLE_PROGRAMS();
  const std::string probe = dir_ / "probe";
  std::filesystem::copy_file(PROBE, probe);
  chmod(probe.c_str(), 0755);
  const std::string reports = dir_ / "reports";
  ASSERT_EQ(mkdir(reports.c_str(), 0777), 0);
  chmod(reports.c_str(), 0777);
  const std::string serviceIds = AccountIdLines("qenuser");
  const std::string rootIds = Ids("Uid", 0) + Ids("Gid", 0);
  const ChildResult result = InChild([&] {
    BecomeAgent(service_);
    InitPrivileges();
    const auto run = [&](const std::string& report) {
      Process process;
      process.AppPath = probe;
      process.Args = {report};
      const RunResult done = process.Run();
      if (done.err) std::fprintf(stderr, "%s\n", done.err.Text().c_str());
      CHILD_CHECK(!done.err);
      return IdLines(qentest::ReadFile(report));
    };
    const std::string dropped = run(reports + "/dropped");
    if (dropped != serviceIds) std::fprintf(stderr, "got:\n%swanted:\n%s", dropped.c_str(), serviceIds.c_str());
    CHILD_CHECK(dropped == serviceIds);
    ElevatePrivileges();
    const std::string raised = run(reports + "/raised");
    DropPrivileges();
    CHILD_CHECK(raised.starts_with(rootIds));
  });
  EXPECT_EQ(result.code, 0) << result.errOut;
}

TEST_F(ProcessUtilRoot, StartNamesAnUnknownUser) {
  Process process;
  process.AppPath = "/bin/true";
  process.User = "no-such-user";
  EXPECT_EQ(process.Start().Text(), "Process.Start: looking up the user [no-such-user]: unknown user no-such-user");
}

TEST_F(ProcessUtilRoot, StartReportsAProgramThatCannotRun) {
  const std::string program = dir_ / "not-a-program";
  qentest::WriteFile(program, "\x01\x02");
  chmod(program.c_str(), 0755);
  const std::string denied = dir_ / "denied";
  qentest::WriteFile(denied, "#!/bin/sh\n");
  chmod(denied.c_str(), 0700);  // root's alone

  Process process;
  process.AppPath = program;
  process.User = "root";
  EXPECT_EQ(process.Start().Text(), "Process.Start: running the program: " + program + ": Exec format error");
  process.Detach = true;
  EXPECT_EQ(process.Start().Text(), "Process.Start: launching the program: " + program + ": Exec format error");
  process.AppPath = denied;
  process.User = "nobody";
  EXPECT_EQ(process.Start().Text(), "Process.Start: launching the program: " + denied + ": Permission denied");
}

// A listening unix socket in the test folder, and clients shaped as each test needs.
class PeerChecks : public ProcessUtilRoot {
 protected:
  void SetUp() override {
    ProcessUtilRoot::SetUp();
    if (IsSkipped()) return;
    socketPath_ = dir_ / "peer.sock";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath_.c_str());
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 8), 0);
    chmod(socketPath_.c_str(), 0777);
  }
  void TearDown() override {
    if (listener_ >= 0) close(listener_);
  }

  struct Client {
    Account account;
    std::string name;     // set with prctl; empty keeps the test's own
    std::string program;  // a copy of the peer client to run instead
  };

  // Starts the client, accepts its connection and returns the check's verdict on it.
  std::string Check(const Client& client, errorutil::Error (*check)(int)) {
    const pid_t pid = fork();
    if (pid == 0) {
      BecomeFully(client.account);
      if (!client.program.empty()) {
        execl(client.program.c_str(), client.program.c_str(), socketPath_.c_str(), nullptr);
        _exit(127);
      }
      if (!client.name.empty()) prctl(PR_SET_NAME, client.name.c_str());
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath_.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
      char byte;
      while (read(fd, &byte, 1) > 0) {
      }
      _exit(0);
    }
    std::string verdict = "no connection";
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 10000) == 1) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      verdict = check(fd).Text();
      close(fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return verdict;
  }

  // A copy of the peer client under another name, runnable by every user.
  std::string CopyOfClient(const std::string& name) {
    const std::string path = dir_ / name;
    std::filesystem::copy_file(PEER_CLIENT, path);
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string socketPath_;
  int listener_ = -1;
};

TEST_F(PeerChecks, ValidatePeerAcceptsOnlyAllowedNames) {
  QEN_REQUIRE_STARTABLE_PROGRAMS();  // the copies of the client
  const Account root{0, 0};
  const struct {
    Client client;
    std::string verdict;
  } cases[] = {
      {{root, "qenDuvoUtil", ""}, ""},
      {{root, "qenDuvoAgent", ""}, ""},
      {{root, "sarnovex", ""}, ""},
      {{root, "qenDuvoUtil2", ""}, "ValidatePeerName: ValidatePeerName: process [qenDuvoUtil2] not in allowlist"},
      {{root, "QENDUVOUTIL", ""}, "ValidatePeerName: ValidatePeerName: process [QENDUVOUTIL] not in allowlist"},
      // Cut by the kernel, and the command line does not continue the cut name.
      {{root, "qenDuvoAgentLong", ""}, "ValidatePeerName: ValidatePeerName: process [qenDuvoAgentLon] not in allowlist"},
      {{root, "", CopyOfClient("qenDuvoUtil")}, ""},
      {{root, "", CopyOfClient("sarnovex")}, ""},
      // An allowed name under a user that may not call the agent.
      {{nobody_, "qenDuvoUtil", ""}, "ValidatePeerName: expected uid: 0 but peer's uid is: " + std::to_string(nobody_.uid)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Check(c.client, ValidatePeer), c.verdict) << c.client.name << c.client.program;
  }
}

TEST_F(PeerChecks, ValidatePeerCredentialRefusesEveryoneBeforeIdsAreRecorded) {
  EXPECT_EQ(Check({{0, 0}, "", ""}, ValidatePeerCredential),
            "processutil.ValidatePeerCredential: expected uid: -1 but peer's uid is: 0");
}

TEST_F(PeerChecks, PeersAreCheckedAgainstTheAgentsRecordedIdentity) {
  const ChildResult result = InChild([&] {
    BecomeAgent(service_);
    InitPrivileges();
    const std::string uid = std::to_string(service_.uid);
    const std::string gid = std::to_string(service_.gid);
    CHILD_CHECK(Check({service_, "", ""}, ValidatePeerCredential) == "");
    CHILD_CHECK(Check({{0, 0}, "", ""}, ValidatePeerCredential) ==
                "processutil.ValidatePeerCredential: expected uid: " + uid + " but peer's uid is: 0");
    CHILD_CHECK(Check({{service_.uid, nobody_.gid}, "", ""}, ValidatePeerCredential) ==
                "processutil.ValidatePeerCredential: expected gid: " + gid +
                    " but peer's gid is: " + std::to_string(nobody_.gid));

    CHILD_CHECK(Check({service_, "qenDuvoUtil", ""}, ValidatePeer) == "");
    CHILD_CHECK(Check({{0, 0}, "qenDuvoAgent", ""}, ValidatePeer) == "");
    CHILD_CHECK(Check({nobody_, "qenDuvoUtil", ""}, ValidatePeer) ==
                "ValidatePeerName: expected uid: 0 or " + uid + " but peer's uid is: " + std::to_string(nobody_.uid));
  });
  EXPECT_EQ(result.code, 0) << result.errOut;
}

// Children that sleep under a name of their own, with the given real and effective user ids.
class NamedChildren {
 public:
  NamedChildren() { EXPECT_EQ(pipe2(ready_, O_CLOEXEC), 0); }
  ~NamedChildren() {
    for (const pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(ready_[0]);
    close(ready_[1]);
  }
  pid_t Add(const char* name, uid_t real, uid_t effective) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_NAME, name);
      if (setresuid(real, effective, effective) != 0 || write(ready_[1], "x", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    char byte;
    EXPECT_EQ(read(ready_[0], &byte, 1), 1);
    pids_.push_back(pid);
    return pid;
  }

 private:
  int ready_[2] = {-1, -1};
  std::vector<pid_t> pids_;
};

TEST_F(PeerChecks, ProcessLookupMatchesExactNames) {
  NamedChildren children;
  std::vector<pid_t> counted;
  for (int i = 0; i < 3; ++i) counted.push_back(children.Add("qcounted", 0, 0));

  EXPECT_EQ(GetProcessCount("qcounted"), 3);
  EXPECT_EQ(GetProcessCount("qcounte"), 0);
  EXPECT_EQ(GetProcessCount(""), 0);
  EXPECT_NE(std::find(counted.begin(), counted.end(), GetPid("qcounted")), counted.end());
  EXPECT_TRUE(IsRunning("qcounted"));
  EXPECT_FALSE(IsRunning("qcounte")) << "a name that merely starts the same is another process";
  EXPECT_FALSE(IsRunning(""));
}

// A name longer than the kernel keeps comes back whole from the command line.
TEST_F(PeerChecks, LongNamesAreReadFromTheCommandLine) {
  QEN_REQUIRE_STARTABLE_PROGRAMS();
  QEN_SKIP_WHEN_EMULATED("another process's command line starts with the emulator");
  EXPECT_EQ(Check({{0, 0}, "", CopyOfClient("qenDuvoUtilHelper")}, ValidatePeer),
            "ValidatePeerName: ValidatePeerName: process [qenDuvoUtilHelper] not in allowlist");
  EXPECT_EQ(Check({{0, 0}, "", CopyOfClient("qenDuvoCounterLong")},
                  +[](int) { return errorutil::Error(std::to_string(GetProcessCount("qenDuvoCounterLong"))); }),
            "1");
}

// Any user can give a process any name: only processes whose real user id is root's count, so
// nobody else can keep the agent from starting, pass for it, or stop an enrollment.
TEST_F(PeerChecks, ProcessLookupCountsOnlyProcessesRunByRoot) {
  NamedChildren children;
  const pid_t root = children.Add("qnamed", 0, 0);
  children.Add("qnamed", 0, service_.uid);        // the agent's shape
  children.Add("qnamed", nobody_.uid, nobody_.uid);
  children.Add("qnamed", nobody_.uid, 0);          // what a set-user-id root program gets
  children.Add("qfaked", nobody_.uid, nobody_.uid);
  children.Add("qfaked", service_.uid, service_.uid);

  EXPECT_EQ(GetProcessCount("qnamed"), 2);
  EXPECT_EQ(GetProcessCount("qfaked"), 0);
  EXPECT_FALSE(IsRunning("qfaked"));
  EXPECT_EQ(GetPid("qfaked"), 0);
  EXPECT_TRUE(OtherProcessRuns("qnamed"));
  EXPECT_FALSE(OtherProcessRuns("qfaked"));
  EXPECT_FALSE(OtherProcessRuns(""));

  // Asked from a process of that very name: only another one counts, whoever asks.
  const struct {
    const char* name;
    uid_t asker;
    bool other;
  } cases[] = {
      {"qnamed", 0, true},
      {"qnamed", nobody_.uid, true},  // the desktop user's tool handing over to root's
      {"qalone", 0, false},
      {"qfaked", 0, false},
  };
  for (const auto& c : cases) {
    const ChildResult result = InChild([&] {
      prctl(PR_SET_NAME, c.name);
      CHILD_CHECK(setresuid(c.asker, c.asker, c.asker) == 0);
      CHILD_CHECK(OtherProcessRuns(c.name) == c.other);
    });
    EXPECT_EQ(result.code, 0) << c.name << " asked by " << c.asker << ": " << result.errOut;
  }
  kill(root, SIGKILL);
  waitpid(root, nullptr, 0);
  EXPECT_EQ(GetProcessCount("qnamed"), 1);
}

// For root an empty PATH entry never stands for the working folder, where anyone who may write
// there could place a program under a common name; other callers keep the shell's meaning.
TEST_F(ProcessUtilRoot, AnEmptyPathEntryIsNeverTheWorkingFolderForRoot) {
  const std::string probe = dir_ / "qen-probe";
  qentest::WriteFile(probe, "#!/bin/sh\n");
  chmod(probe.c_str(), 0755);
  const ChildResult result = InChild([&] {
    CHILD_CHECK(chdir(dir_.Path().c_str()) == 0);
    for (const char* path : {"", ":/bin", "/bin:", "/bin::/usr/bin"}) {
      CHILD_CHECK(setenv("PATH", path, 1) == 0);
      CHILD_CHECK(LookPath("qen-probe").err);
    }
    BecomeFully(service_);
    CHILD_CHECK(setenv("PATH", "/bin::/usr/bin", 1) == 0);
    CHILD_CHECK(LookPath("qen-probe").value == "./qen-probe");
  });
  EXPECT_EQ(result.code, 0) << result.errOut;
}

}  // namespace
}  // namespace processutil
