/*
 * Drives real programs, mostly /bin/sh scripts, through Process::Run and compares error texts,
 * captured output and exit codes exactly, so a reworded message fails here. Run returns as soon as
 * a time or output limit is hit, while the stopping goes on in the background; tests that care
 * about the end of the child therefore poll for it. Some tests change the environment, signal
 * dispositions or descriptors of the test process itself and put them back right after Run, before
 * checking the result. The remaining tests cover the path lookup, Start's refusal of missing files
 * and the peer check on sockets.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/peer.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/processutil/spawn.h"
#include "tests/support/files.h"
#include "tests/support/sync.h"

namespace processutil {
namespace {

using namespace std::chrono_literals;

// Arguments pushed after the script become $0, $1 and so on. The timeout also picks the error
// form: a negative one means no deadline and a bare exit error, others add the "Process.Run:
// completed with error" prefix.
Process Shell(const std::string& script, int64_t timeout = 10) {
  Process process;
  process.AppPath = "/bin/sh";
  process.Args = {"-c", script};
  process.Timeout = timeout;
  return process;
}

// Polls briefly until the process is gone entirely: ended and reaped.
bool Vanishes(const std::string& pid) {
  for (int i = 0; i < 500; ++i) {
    // A zombie keeps its /proc entry, so the entry going away shows that the process was reaped,
    // not merely killed. 500 rounds of 10 ms allow about 5 s, which must stay longer than the 3 s
    // between SIGTERM and SIGKILL.
    if (access(("/proc/" + pid).c_str(), F_OK) != 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(FindAppPath, TriesCandidatesInOrderAndReportsTheLastFailure) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "plain", "");
  chmod((dir / "plain").c_str(), 0644);

  EXPECT_EQ(FindAppPath({}).err.Text(), "processutil.FindAppPath: empty app path");
  EXPECT_EQ(FindAppPath({"no-such-program-here", "/bin/sh"}).value, "/bin/sh");
  const auto bare = FindAppPath({"sh", "/no/such/sh"});
  EXPECT_FALSE(bare.err);
  // The directory depends on the host's PATH, so only the end of the path is compared.
  EXPECT_EQ(bare.value.substr(bare.value.size() - 3), "/sh");

  const struct {
    std::string candidate, error;
  } failures[] = {
      {"no-such-program-here", R"(exec: "no-such-program-here": executable file not found in $PATH)"},
      {"/no/such/file", R"(exec: "/no/such/file": No such file or directory)"},
      {dir.Path().string(), "exec: \"" + dir.Path().string() + "\": Is a directory"},
  };
  for (const auto& f : failures) {
    // The first candidate fails as well, with an error naming another path, so a match proves that
    // the last failure is the one reported.
    EXPECT_EQ(FindAppPath({"/bin/sh-missing", f.candidate}).err.Text(), f.error);
  }
  if (geteuid() != 0) {  // root may execute anything with an execute bit only
    EXPECT_EQ(FindAppPath({dir / "plain"}).err.Text(),
              "exec: \"" + (dir / "plain") + "\": Permission denied");
  }
}

TEST(Run, CapturesBothOutputsWithTheNullDeviceAsInput) {
  // cat ends at once because /dev/null gives end of file; with an open input it would block until
  // the time limit.
  Process process = Shell(R"(cat; echo "out $1 $GREETING"; echo err >&2)");
  // After sh -c and its script the next word is $0, so "zero" never shows up in the output and
  // "one" is $1.
  process.Args.push_back("zero");
  process.Args.push_back("one");
  process.Env = {"GREETING=hello world"};
  const RunResult result = process.Run();
  EXPECT_FALSE(result.err) << result.err.Text();
  EXPECT_EQ(result.out, "out one hello world\n");
  EXPECT_EQ(result.errOut, "err\n");
}

// Programs read the first entry of a name, so the caller's entries must replace inherited ones.
TEST(Run, TheCallersEnvironmentEntriesWin) {
  ASSERT_EQ(setenv("QEN_TEST_SETTING", "inherited", 1), 0);
  Process process;
  process.AppPath = "printenv";
  process.Args = {"QEN_TEST_SETTING", "QEN_TEST_TWICE"};
  process.Env = {"QEN_TEST_SETTING=caller", "QEN_TEST_TWICE=first", "QEN_TEST_TWICE=second"};
  const RunResult result = process.Run();
  unsetenv("QEN_TEST_SETTING");
  EXPECT_FALSE(result.err) << result.err.Text();
  // This is the rule of EnvironmentWith: it walks the joined list from the end and keeps the first
  // entry it meets for a name, so "second" beats "first" and "caller" beats "inherited".
  EXPECT_EQ(result.out, "caller\nsecond\n");
}

TEST(Run, FindsBareNamesAndCapturesLargeOutput) {
  Process process;
  process.AppPath = "head";
  // A million bytes is far more than a pipe's usual 64 KiB or one 16 KiB read, so Run has to keep
  // reading while head runs, or head would block on a full pipe.
  process.Args = {"-c", "1000000", "/dev/zero"};
  const RunResult result = process.Run();
  EXPECT_FALSE(result.err) << result.err.Text();
  EXPECT_EQ(result.out.size(), 1000000u);
  EXPECT_EQ(process.Timeout, 300);  // the default limit, written back
}

// The limit holds for each output on its own and is crossed only by exceeding it: 4096 bytes on
// both outputs, 8192 together, pass, while 4097 on one fail.
TEST(Run, OutputBeyondItsLimitStopsTheProgramWhateverTheTimeLimit) {
  const struct {
    const char* script;
    const char* err;
  } cases[] = {
      {"head -c 4096 /dev/zero; head -c 4096 /dev/zero >&2", ""},
      {"exec yes", "Process.Run: output beyond 4096 bytes, process killed"},
      {"exec yes >&2", "Process.Run: output beyond 4096 bytes, process killed"},
      {"head -c 4097 /dev/zero; sleep 30", "Process.Run: output beyond 4096 bytes, process killed"},
  };
  for (const auto& c : cases) {
    // Without a deadline, only the output limit can end the endless "yes".
    Process process = Shell(c.script, -1);
    process.OutputLimit = 4096;
    const RunResult result = process.Run();
    EXPECT_EQ(result.err.Text(), c.err) << c.script;
    if (*c.err != '\0') {
      // Run drops what it had already captured when an output is too large, unlike at the time
      // limit, where standard error is kept.
      EXPECT_EQ(result.out.size() + result.errOut.size(), 0u) << c.script;
    }
  }
}

// INT64_MAX checks the clamp in Run: the timeout is cut to 2^30 s, about 1.07e18 ns, which still
// fits in 64 bits when the deadline is computed.
TEST(Run, ReportsExitErrorsByTimeLimit) {
  const struct {
    int64_t timeout;
    std::string error;
  } cases[] = {
      {-1, "exit status 3"},
      {10, "Process.Run: completed with error: exit status 3"},
      {INT64_MAX, "Process.Run: completed with error: exit status 3"},
  };
  for (const auto& c : cases) {
    Process process = Shell("echo partial; echo why >&2; exit 3", c.timeout);
    const RunResult result = process.Run();
    EXPECT_EQ(result.err.Text(), c.error);
    EXPECT_EQ(result.out, "partial\n");
    EXPECT_EQ(result.errOut, "why\n");
    EXPECT_EQ(result.exitCode, 3);
  }
  // The shell kills itself, so there is no exit status to report: exitCode becomes -1 and the
  // signal is named in the error.
  Process killed = Shell("kill -9 $$", -1);
  const RunResult killedResult = killed.Run();
  EXPECT_EQ(killedResult.err.Text(), "signal: Killed");
  EXPECT_EQ(killedResult.exitCode, -1);
  Process clean = Shell("exit 0", -1);
  const RunResult cleanResult = clean.Run();
  EXPECT_FALSE(cleanResult.err);
  EXPECT_EQ(cleanResult.exitCode, 0);
}

TEST(Run, StartFailuresComeBackWithoutOutput) {
  Process empty;
  EXPECT_EQ(empty.Run().err.Text(), "Process.Run: empty command path provided");

  Process missing;
  missing.AppPath = "/no/such/program";
  EXPECT_EQ(missing.Run().err.Text(), R"(exec: "/no/such/program": No such file or directory)");

  qentest::TempDir dir;
  const std::string garbage = dir / "garbage";
  qentest::WriteFile(garbage, "\x01\x02 not a program");
  // The execute bit gets the file past the path lookup, so the failure comes from execve in the
  // forked child and travels back through Spawn's status pipe.
  chmod(garbage.c_str(), 0755);
  Process unrunnable;
  unrunnable.AppPath = garbage;
  const RunResult result = unrunnable.Run();
  EXPECT_EQ(result.err.Text(), "exec: \"" + garbage + "\": Exec format error");
  EXPECT_EQ(result.out, "");
  // No program ran, so exitCode stays unset, which callers can tell apart from 0 and from the -1
  // of a signal.
  EXPECT_EQ(result.exitCode, std::nullopt);

  Process notFound;
  notFound.AppPath = "no-such-program-here";
  EXPECT_EQ(notFound.Run().err.Text(), R"(exec: "no-such-program-here": executable file not found in $PATH)");
}

TEST(Run, AtTheTimeLimitReturnsOnTimeAndTheChildIsReaped) {
  qentest::TempDir dir;
  const std::string pidFile = dir / "pid";
  // exec keeps the shell's process id, so the id in the file is that of the sleeping program,
  // which is also the child Run has to reap.
  Process process = Shell("echo $$ > " + pidFile + "; echo lost; echo so far >&2; exec sleep 30", 1);
  const auto began = std::chrono::steady_clock::now();
  const RunResult result = process.Run();
  // Run should return after about 1 s; the loose bound leaves room for a slow host yet stays well
  // below the 30 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_EQ(result.err.Text(), "Process.Run: timeout reached, process killed");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.errOut, "so far\n");
  // Run returns before the child is reaped, so no exit status is known yet.
  EXPECT_EQ(result.exitCode, std::nullopt);

  std::string pid = qentest::ReadFile(pidFile);
  ASSERT_FALSE(pid.empty());
  // Drops the line end written by echo, which would otherwise spoil the /proc path.
  pid.pop_back();
  EXPECT_TRUE(Vanishes(pid)) << "process " << pid << " lingers";
}

TEST(Run, AProcessLeftBehindHoldingTheOutputDoesNotHoldUpTheResult) {
  // The background sleep inherits standard output and keeps that pipe open after the shell exits.
  // Run reads on for 1 s past the exit (kDrainAfterExit), then returns the shell's own result
  // instead of waiting 60 s. The sleep's id arrives on standard error, which the sleep itself does
  // not hold.
  Process process = Shell("echo own; sleep 60 2>/dev/null & echo $! >&2; exit 3", 10);
  const RunResult result = process.Run();
  EXPECT_EQ(result.err.Text(), "Process.Run: completed with error: exit status 3");
  EXPECT_EQ(result.out.substr(0, 4), "own\n");
  std::string leftover = result.errOut;
  ASSERT_FALSE(leftover.empty());
  leftover.pop_back();
  // Run signals the group only after a limit or a failure, so this sleep would otherwise outlive
  // the test.
  kill(std::stoi(leftover), SIGKILL);
}

TEST(Run, AtTheTimeLimitTheWholeGroupIsTerminatedThenKilled) {
  qentest::TempDir dir;
  const std::string pids = dir / "pids";
  // Ignoring SIGTERM is inherited by the background child as well.
  Process process = Shell("trap '' TERM; sleep 30 & echo $! > " + pids + "; echo $$ >> " + pids + "; wait", 1);
  // With SIGTERM ignored, both processes last until SIGKILL, about 3 s after Run has returned.
  // That signal must reach the whole group, since the sleep is a child of the shell and not of
  // this process.
  EXPECT_EQ(process.Run().err.Text(), "Process.Run: timeout reached, process killed");
  std::istringstream lines(qentest::ReadFile(pids));
  std::string pid;
  int count = 0;
  while (std::getline(lines, pid)) {
    ++count;
    EXPECT_TRUE(Vanishes(pid)) << "process " << pid << " lingers";
  }
  // Guards against an empty file, with which the loop above would pass without checking anything.
  EXPECT_EQ(count, 2);
}

// Past the time limit the program can still end cleanly: what it writes on its way out (a TERM
// trap's clean-up, the shell's report of a killed command) is read and dropped, not met with
// SIGPIPE before the clean-up is done.
TEST(Run, AtTheTimeLimitTheProgramCanStillWriteOnItsWayOut) {
  qentest::TempDir dir;
  const std::string cleaned = dir / "cleaned";
  // The file is written after both echoes, so it appears only if neither of them ended the shell.
  // The shell sits in wait, which a trapped signal interrupts at once.
  Process process = Shell("trap 'echo bye; echo bye >&2; echo done > " + cleaned + "; exit 0' TERM; sleep 30 & wait", 1);
  EXPECT_EQ(process.Run().err.Text(), "Process.Run: timeout reached, process killed");
  // The trap may still be running when Run returns, hence the polling.
  EXPECT_TRUE(qentest::Eventually([&] { return access(cleaned.c_str(), F_OK) == 0; }));
}

TEST(Run, AChildReapedElsewhereIsNoSuccess) {
  struct sigaction autoReap {}, previous {};
  autoReap.sa_handler = SIG_IGN;  // the kernel reaps children by itself
  sigaction(SIGCHLD, &autoReap, &previous);
  Process process = Shell("exit 0");
  const RunResult result = process.Run();
  sigaction(SIGCHLD, &previous, nullptr);
  // With SIGCHLD ignored, waitpid finds no child and the exit status is lost. Run must report that
  // even though the script exited with 0, because it cannot know the outcome.
  EXPECT_EQ(result.err.Text(), "Process.Run: waiting for the process: No child processes");
}

// The child inherits neither stray descriptors nor blocked or ignored signals of its parent.
TEST(Run, TheChildStartsClean) {
  const int stray = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(stray, 0);
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // A forked child inherits the calling thread's mask, and both the mask and ignored signals
  // survive exec, so Spawn has to reset them explicitly.
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &previous);

  // ls lists the descriptors of the shell, not its own, so the one it opens to read the directory
  // does not appear. grep replaces the shell and reads its own signal masks, where all zeros mean
  // nothing blocked or ignored.
  Process process = Shell("ls /proc/$$/fd; exec grep -E '^Sig(Blk|Ign)' /proc/self/status");
  const RunResult result = process.Run();

  sigaction(SIGUSR2, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(stray);
  EXPECT_FALSE(result.err) << result.err.Text();
  EXPECT_EQ(result.out, "0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(Start, RefusesAMissingProgramFile) {
  Process process;
  process.AppPath = "/no/such/program";
  EXPECT_EQ(process.Start().Text(), "Process.Start: application file does not exist");
  process.AppPath = "sh";  // no search path here
  // Run would find this bare name through PATH; Start takes the path as it stands.
  EXPECT_EQ(process.Start().Text(), "Process.Start: application file does not exist");
}

TEST(PeerSocket, OnlyUnixStreamConnectionsCanBeChecked) {
  int datagram[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagram), 0);
  int pipe[2];
  ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
  const int inet = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Each descriptor misses in its own way: a Unix socket of the wrong type, no socket at all, and
  // a stream socket of another family. All must give the same mismatch error.
  for (const int fd : {datagram[0], pipe[0], inet}) {
    EXPECT_EQ(ValidatePeer(fd).Text(), "ValidatePeerName: getPeerCredential: unix domain socket type mismatch");
    EXPECT_EQ(ValidatePeerCredential(fd).Text(), "getPeerCredential: unix domain socket type mismatch");
  }
  // An invalid descriptor is reported as a system error, distinct from a mismatch.
  EXPECT_EQ(ValidatePeerCredential(-1).Text(), "getPeerCredential: reaching the descriptor: Bad file descriptor");
  for (const int fd : {datagram[0], datagram[1], pipe[0], pipe[1], inet}) close(fd);
}

TEST(PeerSocket, NothingRecordedMeansNoPeerMatches) {
  int stream[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
  // Both ends belong to this process, so the peer has the test's own uid. Even that is refused
  // while the expected uid is still -1.
  EXPECT_EQ(ValidatePeerCredential(stream[0]).Text(),
            "processutil.ValidatePeerCredential: expected uid: -1 but peer's uid is: " + std::to_string(getuid()));
  close(stream[0]);
  close(stream[1]);
}

}  // namespace
}  // namespace processutil
