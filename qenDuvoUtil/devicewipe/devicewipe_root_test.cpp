// The device wipe, only ever inside tests/sandbox: its sequence through a recording runner on a
// real store, and its scripts run by bash against recording stand-ins of every program they
// start (tests/standins/wipe), with private /tmp, /root and /home over the sandbox's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commonUtils/processutil/process.h"
#include "databaseutil/store_fixture.h"
#include "datainterface/agentsettings.h"
#include "datainterface/hostfacts.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoUtil/devicewipe/devicewipe.h"
#include "qenDuvoUtil/devicewipe/scripts.h"
#include "qenDuvoUtil/removal.h"
#include "qenDuvoUtil/testing/tool_fixture.h"

namespace devicewipe {
namespace {

using databaseutil::DBTable;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Gives each test an enrolled machine on a real store whose two tables were emptied first, so that
// rows of an earlier test cannot pass for results of this one. Tests then set the wipe status
// themselves.
class WipeTest : public qenduvoutil::testing::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the store is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const DBTable table : {DBTable::AgentSettings, DBTable::GenericData}) ASSERT_FALSE(Handle(table)->Remove());
    Enroll();
    ControlScript(0);
  }

  // The read error is dropped: a failed read shows up as an unexpected value in the test's
  // comparison.
  static std::string Status() {
    return databaseutil::ReadAs<std::string>(*Handle(DBTable::GenericData), "DeviceWipeStatus").value;
  }
  // Replaces the record by deleting and inserting, because an insert over an existing key fails.
  // The result of the delete is ignored, as there may be no record yet. A failed insert marks the
  // test as failed but returns only from this helper.
  static void SetStatus(const std::string& status) {
    auto data = Handle(DBTable::GenericData);
    (void)data->Delete("DeviceWipeStatus");
    ASSERT_FALSE(data->Insert(databaseutil::KeyValue{"DeviceWipeStatus", status}));
  }
};

// Records what the wipe would start, with the stored status at that moment; runs nothing.
class RecordingRunner : public Runner {
 public:
  // The defaulted comparison covers all three fields, so an expected step must match in script, in
  // waiting and in the status stored when it began.
  struct Step {
    std::string script;  // "reboot" for the reboot
    bool detach = false;
    std::string status;
    bool operator==(const Step&) const = default;
  };

  errorutil::Error runBashScript(const std::string& script, bool detach) override {
    // The status is read from the store at the moment of the call, which is what lets a test see
    // on which side of a status change a step ran. Every step reports success, so the failure
    // paths of the wipe are not taken through this runner.
    steps.push_back({script, detach, Status()});
    return {};
  }
  errorutil::Error reboot() override {
    steps.push_back({"reboot", false, Status()});
    return {};
  }
  std::vector<Step> steps;

 private:
  // Opens a handle of its own for each reading. When the store cannot be opened the result is
  // "(store)", which matches no status a test expects, so the problem shows in the recorded step.
  static std::string Status() {
    auto [handle, err] = databaseutil::NewDBHandle(DBTable::GenericData);
    if (err || handle->Initialize()) return "(store)";
    return databaseutil::ReadAs<std::string>(*handle, "DeviceWipeStatus").value;
  }
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so a
// mismatch in the step list reads as text instead of raw bytes.
void PrintTo(const RecordingRunner::Step& step, std::ostream* out) {
  *out << (step.detach ? "detached" : "waited") << " at status " << step.status << ": " << step.script;
}

TEST_F(WipeTest, AnOrderedWipeRunsEveryStepInOrderAndMarksItsProgress) {
  SetStatus("1");
  Setting("AuthenticationToken", "signing-key");
  RecordingRunner runner;
  EXPECT_FALSE(triggerDeviceWipe(runner));

  const std::string tool = datainterface::DefaultPackageManager();
  using Step = RecordingRunner::Step;
  // ElementsAre fixes both order and number: seven detached scripts, then package removal, its
  // clean-up and user deletion at status 2, then product removal and the reboot at status 3,
  // twelve in all. The change from 2 to 3 between user deletion and product removal is what marks
  // the destructive steps as done.
  EXPECT_THAT(runner.steps,
              ElementsAre(Step{kTandroRemovalScript, true, "2"}, Step{core::kLockSessionsScript, true, "2"},
                          Step{SSHLockdownScript(), true, "2"}, Step{LockUsersScript(), true, "2"},
                          Step{RemoveSnapsScript(), true, "2"}, Step{RemoveContainersScript(), true, "2"},
                          Step{RemoveWiFiScript(), true, "2"}, Step{PackageRemovalScript(tool), false, "2"},
                          Step{PackageCleanupScript(tool), false, "2"}, Step{DeleteUsersScript(), false, "2"},
                          Step{ProductRemovalScript(), false, "3"}, Step{"reboot", false, "3"}));
  // The local removal ran first: the store holds nothing but the wipe's progress.
  const std::string store = "/opt/obrinth/qen-duvo/data/AgentData.db";
  EXPECT_EQ(databaseutil::Sqlite3(store, {"SELECT count(*) FROM AgentSettings;"}), "0\n");
  // sqlite3 prints a row with "|" between its columns, so this one line proves both that the
  // status is 3 and that no other record is left.
  EXPECT_EQ(databaseutil::Sqlite3(store, {"SELECT Key, Value FROM GenericData;"}), "DeviceWipeStatus|3\n");
  // The recording runner starts nothing, so these two calls come from the local removal and not
  // from a wipe script.
  EXPECT_EQ(ScriptCalls(), "uninstall\nstart\n");
}

// Only 1 and 2 let a wipe run. The other rows cover an empty value, 0, a finished wipe at 3 and
// text that is no number; each must leave the status and the enrolment as they were.
TEST_F(WipeTest, ResumesOnlyAWipeThatWasOrderedAndNotYetThroughItsDestructiveSteps) {
  const struct {
    const char* status;
    bool runs;
  } cases[] = {{"1", true}, {"2", true}, {"", false}, {"0", false}, {"3", false}, {"two", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A run that goes through empties the store, so every case enrols again before it sets its
    // status.
    Enroll();
    SetStatus(c.status);
    RecordingRunner runner;
    const errorutil::Error err = triggerDeviceWipe(runner);
    if (c.runs) {
      EXPECT_FALSE(err);
      // Twelve is the full sequence, seven detached steps and five waited ones with the reboot
      // counted: a wipe resumed at 2 starts from the beginning instead of picking up in the
      // middle.
      EXPECT_EQ(runner.steps.size(), 12u);
      EXPECT_EQ(Status(), "3");
    } else {
      EXPECT_EQ(err.Text(), "verifyWipeTriggerStatus: device wipe is not initiated by duvo");
      EXPECT_THAT(runner.steps, IsEmpty());
      EXPECT_EQ(Status(), c.status) << "nothing changed";
      EXPECT_TRUE(datainterface::IsEnrolled());
    }
  }
}

TEST_F(WipeTest, AWipeInterruptedRightAfterTheLocalRemovalStillResumes) {
  SetStatus("2");
  // The local removal empties the store; the wipe dies before it writes its status again.
  EXPECT_FALSE(qenduvoutil::uninstallAgent(false, qenduvoutil::WipeProgress::Keep));
  // The removal called with Keep has to carry the status over by itself. Were the record lost
  // here, verifyWipeTriggerStatus would refuse the next start and the machine would stay half
  // wiped.
  EXPECT_EQ(Status(), "2");
  EXPECT_FALSE(verifyWipeTriggerStatus());
}

// Another process holding the wipe's lock, as a running wipe does: a bash that takes it and
// then becomes a sleep, which keeps it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    // Close-on-exec drops both pipe ends when bash starts; only the copy that dup2 puts on
    // standard output survives, since dup2 clears that flag on the copy.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], STDOUT_FILENO);
      // Descriptor 9 is opened for appending, which creates the file when missing and never
      // truncates it, and flock -n gives up at once if the lock is taken. The final exec turns
      // bash into sleep under the same process id, so killing that id frees the lock; a sleep
      // started as a child would outlive bash and keep it. The path travels as $1 and needs no
      // quoting in the script.
      execl("/bin/bash", "bash", "-c", "exec 9>>\"$1\" && flock -n 9 && echo locked && exec sleep 600", "bash",
            path.c_str(), static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit ends the child without running the exit handlers and
      // buffered output it shares with the test program.
      _exit(127);
    }
    // With the parent's write end closed, a child that dies early ends the pipe: poll wakes up,
    // read returns 0 and the lock counts as not held, with no need to wait out the 10 seconds.
    close(ready[1]);
    pollfd waiting{ready[0], POLLIN, 0};
    char line[16] = {};
    // One byte less than the buffer is read, so the zero-filled array stays terminated and can be
    // compared as a string.
    held_ = pid_ > 0 && poll(&waiting, 1, 10000) == 1 && read(ready[0], line, sizeof line - 1) > 0 &&
            std::string_view(line) == "locked\n";
    close(ready[0]);
  }
  ~LockHolder() { Crash(); }
  bool Held() const { return held_; }
  // Ends the holder as a crash would.
  void Crash() {
    // Waiting for the killed process matters: once it is reaped its descriptors are closed, so the
    // lock is free when Crash returns.
    if (pid_ > 0 && kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    // Makes a second call do nothing. The destructor calls Crash again after a test has, and the
    // old id could by then belong to another process.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The local removal of a running wipe starts an agent, which within 120 s of boot sees the
// wipe's status and starts the command again: the second leaves the work to the first. Once
// the first is gone, however it ended, a later start resumes the wipe.
TEST_F(WipeTest, OnlyOneWipeRunsAtATime) {
  SetStatus("2");
  LockHolder running("/opt/obrinth/qen-duvo/.devicewipe.lock");
  // Without a lock that is really held the refusal below would prove nothing, so the test stops
  // here if the holder failed.
  ASSERT_TRUE(running.Held());
  RecordingRunner second;
  // The lock is tried before anything else, so the refused wipe has neither written a status nor
  // begun the local removal, although a status of 2 would have let it through.
  EXPECT_EQ(triggerDeviceWipe(second).Text(), "triggerDeviceWipe: a device wipe is already running");
  EXPECT_THAT(second.steps, IsEmpty());
  EXPECT_EQ(Status(), "2");
  EXPECT_TRUE(datainterface::IsEnrolled());
  EXPECT_EQ(ScriptCalls(), "");

  running.Crash();
  RecordingRunner resumed;
  EXPECT_FALSE(triggerDeviceWipe(resumed));
  EXPECT_EQ(resumed.steps.size(), 12u);
  EXPECT_EQ(Status(), "3");
}

TEST_F(WipeTest, AStatusThatCannotBeDeletedIsLoggedAndKept) {
  SetStatus("1");
  const std::string store = "/opt/obrinth/qen-duvo/data/AgentData.db";
  // The trigger makes every delete on GenericData fail, so the old status row stays and the insert
  // that follows meets an existing key. That yields both a logged delete failure and a returned
  // error.
  databaseutil::Sqlite3(store, {"CREATE TRIGGER kept BEFORE DELETE ON GenericData BEGIN SELECT RAISE(FAIL, 'kept'); END;"});
  {
    const datainterface::testing::LogCapture log;
    EXPECT_TRUE(updateDeviceWipeStatus(2).Text().starts_with("updateDeviceWipeStatus: ")) << "the insert over it fails";
    EXPECT_TRUE(log.Has("E updateDeviceWipeStatus: ")) << log.Text();
    EXPECT_THAT(log.Text(), HasSubstr("kept"));
  }
  // Left in place, the trigger would block later deletes from this table.
  databaseutil::Sqlite3(store, {"DROP TRIGGER kept;"});
  EXPECT_EQ(Status(), "1");
}

TEST_F(WipeTest, TheCommandRefusesAWipeNobodyOrderedAndChangesNothing) {
  // 0 stands for no wipe under way and 3 for one past its destructive steps;
  // verifyWipeTriggerStatus accepts neither.
  for (const char* status : {"0", "3"}) {
    SetStatus(status);
    ExpectFailures({{{"devicewipe"}, "DeviceWipe: failed to trigger device wipe\n"}});
    EXPECT_EQ(Status(), status);
    EXPECT_TRUE(datainterface::IsEnrolled());
  }
  EXPECT_EQ(ScriptCalls(), "");
}

TEST_F(WipeTest, PackageRemovalNeedsAKnownPackageTool) {
  RecordingRunner runner;
  // The empty name is refused before a script is built, while "pacman" gets as far as
  // PackageRemovalScript, which returns an empty text for it. Neither may reach the runner.
  EXPECT_TRUE(removeAllPackages(runner, "").Is(errorutil::ErrEmptyArguments));
  EXPECT_EQ(removeAllPackages(runner, "pacman").Text(), "removeAllPackages: unknown package manager pacman");
  EXPECT_THAT(runner.steps, IsEmpty());
}

// The scripts run by bash with nothing on PATH but the stand-ins and a few harmless tools, so a
// program without a stand-in is "not found" instead of run.
class WipeScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    // Read first: the folders covered next may hold the source tree.
    const std::string standin = qentest::ReadFile(QEN_SOURCE_DIR "/tests/standins/wipe/standin");
    // The clean-up empties /tmp, root's and the users' homes and /snap: here they are fresh
    // empty ones, in this mount namespace only.
    for (const char* folder : {"/tmp", "/root", "/home", "/snap"}) {
      // A folder the machine lacks is passed over, since there is nothing to mount on. The check
      // after the loop makes sure that /tmp was not among those.
      if (!std::filesystem::is_directory(folder)) continue;
      ASSERT_EQ(mount("wipe", folder, "tmpfs", 0, "mode=0755"), 0) << folder;
    }
    ASSERT_TRUE(std::filesystem::is_directory("/tmp"));
    // Outside every folder the clean-up empties.
    state_ = "/opt/wipe-test/state";
    bin_ = "/opt/wipe-test/bin";
    std::filesystem::create_directories(state_);
    std::filesystem::create_directories(bin_);
    qentest::WriteFile(state_ + "/standin", standin);
    std::filesystem::permissions(state_ + "/standin", std::filesystem::perms(0755));
    for (const char* program : {"userdel", "passwd", "dpkg", "dpkg-query", "apt-get", "rpm", "dnf", "yum",
                                "package-cleanup", "snap", "docker", "nmcli", "loginctl", "who", "service",
                                "journalctl", "firefox", "chromium-browser", "brave-browser", "reboot"}) {
      // One script serves every program through a link of that program's name, and the recorded
      // calls begin with the name used.
      std::filesystem::create_symlink(state_ + "/standin", bin_ + "/" + program);
    }
    for (const char* tool : {"bash", "env", "awk", "cut", "cat", "grep", "sed", "find", "rm", "mv", "tail", "timeout",
                             "sleep", "basename"}) {
      for (const char* folder : {"/usr/bin/", "/bin/"}) {
        // The first folder that has the tool wins. Without the break a machine with both /usr/bin
        // and /bin would try to create the same link twice, which throws.
        if (std::filesystem::exists(std::string(folder) + tool)) {
          std::filesystem::create_symlink(std::string(folder) + tool, bin_ + "/" + tool);
          break;
        }
      }
    }
  }

  // bash itself is started by its full path; everything the script calls must come from bin_.
  // WIPE_STATE names the folder where the calls are recorded, and 60 seconds bound a script that
  // hangs.
  processutil::RunResult Run(const std::string& script) {
    processutil::Process bash;
    bash.AppPath = "/bin/bash";
    bash.Args = {"-c", script};
    bash.EnvOnly = true;
    bash.Env = {"PATH=" + bin_, "WIPE_STATE=" + state_, "HOME=/root"};
    bash.Timeout = 60;
    return bash.Run();
  }
  void State(const std::string& listing, const std::string& lines) {
    qentest::WriteFile(state_ + "/" + listing, lines);
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    if (!std::filesystem::exists(state_ + "/calls")) return calls;
    std::istringstream in(qentest::ReadFile(state_ + "/calls"));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  std::string state_;
  std::string bin_;
};

TEST_F(WipeScripts, WiFiConnectionsGoByTheirUuidWhateverTheirNames) {
  State("connections",
        "Home Office Wi-Fi:5a1e-0001:802-11-wireless\nWired connection 1:5a1e-0002:802-3-ethernet\n"
        "guest:5a1e-0003:802-11-wireless\n");
  // The type decides and the name plays no part: 0001 and 0003 are 802-11-wireless and are
  // deleted, while the wired 0002 stays, and the spaces in "Home Office Wi-Fi" cannot split an
  // argument.
  EXPECT_FALSE(Run(RemoveWiFiScript()).err);
  EXPECT_THAT(Calls(), ElementsAre("nmcli [-t] [-f] [UUID,TYPE] [connection] [show]",
                                   "nmcli [connection] [delete] [uuid] [5a1e-0001]",
                                   "nmcli [connection] [delete] [uuid] [5a1e-0003]"));
}

TEST_F(WipeScripts, OnlyAccountsWithFourDigitUserIdsAreLockedAndDeleted) {
  // The ids sit on both sides of the limits: 999 has three digits and 10000 five, so svc and big
  // are spared along with root, while 1000 and 4321 match.
  qentest::WriteFile("/etc/passwd",
                     "root:x:0:0:root:/root:/bin/bash\nsvc:x:999:999::/nonexistent:/usr/sbin/nologin\n"
                     "jane:x:1000:1000::/home/jane:/bin/bash\nann:x:4321:4321::/home/ann:/bin/bash\n"
                     "big:x:10000:10000::/home/big:/bin/bash\n");

  const processutil::RunResult locked = Run(LockUsersScript());
  EXPECT_FALSE(locked.err) << locked.errOut;
  EXPECT_EQ(locked.out, "Disabled user: jane\nDisabled user: ann\n");
  EXPECT_FALSE(Run(DeleteUsersScript()).err);
  EXPECT_THAT(Calls(), ElementsAre("passwd [--lock] [jane]", "passwd [--lock] [ann]", "userdel [-rf] [jane]",
                                   "userdel [-rf] [ann]"));
}

TEST_F(WipeScripts, SnapsGoRevisionByRevisionUntilNoneIsLeft) {
  State("snaps", "core20 1974\nhello 42\nhello 38\n");
  EXPECT_FALSE(Run(RemoveSnapsScript()).err);
  // Both revisions of hello are removed separately, each after a disable. The closing list call
  // finds nothing left, and that ends the loop.
  EXPECT_THAT(Calls(), ElementsAre("snap [list] [--all]", "snap [disable] [core20]",
                                   "snap [remove] [--purge] [core20] [--revision=1974]", "snap [disable] [hello]",
                                   "snap [remove] [--purge] [hello] [--revision=42]", "snap [disable] [hello]",
                                   "snap [remove] [--purge] [hello] [--revision=38]", "snap [list] [--all]"));
}

TEST_F(WipeScripts, ContainersAreStoppedAndRemovedWithTheirImages) {
  State("containers", "c0ffee01\nc0ffee02\n");
  State("images", "1mage001\n");
  const processutil::RunResult run = Run(RemoveContainersScript());
  EXPECT_EQ(run.out, "All Docker containers stopped and images removed.\n");
  // Docker refuses to remove a running container, or an image that a container still uses, so the
  // order is stop, rm, rmi.
  EXPECT_THAT(Calls(), ElementsAre("docker [ps] [-aq]", "docker [stop] [c0ffee01] [c0ffee02]",
                                   "docker [rm] [c0ffee01] [c0ffee02]", "docker [images] [-aq]", "docker [rmi] [1mage001]"));
}

TEST_F(WipeScripts, SSHPasswordLoginsAndRootLoginAreSwitchedOff) {
  std::filesystem::create_directories("/etc/ssh");
  qentest::WriteFile("/etc/ssh/sshd_config",
                     "#PasswordAuthentication yes\nPasswordAuthentication yes\nChallengeResponseAuthentication yes\n"
                     "UsePAM yes # keep\nPermitRootLogin yes\nX11Forwarding yes\n");
  EXPECT_FALSE(Run(SSHLockdownScript()).err);
  // The commented-out line is changed as well, the remark after UsePAM survives, and X11Forwarding
  // keeps its yes. The restart checked next makes the daemon read the new file.
  EXPECT_EQ(qentest::ReadFile("/etc/ssh/sshd_config"),
            "#PasswordAuthentication no\nPasswordAuthentication no\nChallengeResponseAuthentication no\n"
            "UsePAM no # keep\nPermitRootLogin no\nX11Forwarding yes\n");
  EXPECT_THAT(Calls(), ElementsAre("service [ssh] [restart]"));
}

// Whether `child` ended by SIGTERM, awaited for a bounded time; one still running is killed.
bool EndsByTerm(pid_t child) {
  int status = 0;
  // 1000 rounds of 10 ms give the child about 10 seconds to end.
  for (int i = 0; i < 1000; ++i) {
    // WNOHANG returns 0 while the child runs. A sleep that ran out or was killed by another signal
    // does not count as ended by SIGTERM.
    if (waitpid(child, &status, WNOHANG) == child) return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

TEST_F(WipeScripts, SessionsAreLockedThenEndedWhateverTheDateFormat) {
  // who writes the login time as "2026-12-18 04:00" in most locales and as "Dec 18 04:00" in
  // the C locale; the idle column is ".", "old" or a time of its own.
  const std::pair<const char*, const char*> lines[] = {
      {"jane     pts/0        2026-12-18 04:00   .          ", " (10.0.0.7)\n"},
      {"ann      tty2         Dec 18 03:12 00:05        ", " (tty2)\n"},
      {"bob      :0           Dec  8 23:59  old         ", "\n"},
  };
  std::vector<pid_t> sessions;
  std::string listing;
  for (const auto& [before, after] : lines) {
    // Real sleeping processes stand for the login sessions, so that the script has live ids to
    // signal.
    const pid_t session = fork();
    if (session == 0) {
      execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    sessions.push_back(session);
    // The process id goes between the two halves of the line, where who -u prints it. The varied
    // columns before it make sure that the script finds the id in each layout.
    listing += before + std::to_string(session) + after;
  }
  State("sessions", listing);
  EXPECT_FALSE(Run(core::kLockSessionsScript).err);
  for (const pid_t session : sessions) EXPECT_TRUE(EndsByTerm(session)) << listing;
  EXPECT_THAT(Calls(), ElementsAre("loginctl [lock-sessions]", "who [-u]"));
}

TEST_F(WipeScripts, DpkgRemovalSparesRequiredAndExactlyProtectedPackages) {
  std::filesystem::create_directories("/opt/obrinth/qen-duvo/config");
  qentest::WriteFile(kProtectedAppsFile, "libfoo\nvim");  // the last line without a newline counts
  State("debs", "bash required\nlibfoo optional\nlibfoo-dev optional\nvim optional\nnopriority \ncurl optional\n");
  const processutil::RunResult run = Run(PackageRemovalScript("dpkg"));
  EXPECT_FALSE(run.err) << run.errOut;
  // The matched text is unbroken, so bash, which is required, is passed over without a message,
  // while libfoo and vim are reported as ignored.
  EXPECT_THAT(run.out, HasSubstr("Iteration 1\nIgnoring libfoo...\nIgnoring vim...\nIteration 1 completed.\n\n"));
  EXPECT_THAT(run.out, HasSubstr("Iteration 4\nIgnoring libfoo...\nIgnoring vim...\nIteration 4 completed.\n\n"));
  std::vector<std::string> purged;
  for (const std::string& call : Calls()) {
    if (call.starts_with("dpkg [--purge]")) purged.push_back(call);
  }
  // libfoo protects only itself, so libfoo-dev goes, and a package with an empty priority goes
  // too. Each is purged once although there are at least four passes.
  EXPECT_THAT(purged, ElementsAre("dpkg [--purge] [libfoo-dev]", "dpkg [--purge] [nopriority]", "dpkg [--purge] [curl]"));
}

TEST_F(WipeScripts, RpmProtectionCoversEveryFullNameStartingWithTheLineAndAHyphen) {
  std::filesystem::create_directories("/opt/obrinth/qen-duvo/config");
  qentest::WriteFile(kProtectedAppsFile, "bash\n");
  State("rpms", "bash-5.1.8-6.el9\nbash-completion-2.11-4.el9\nbashful-1.0-1\nvim-9.0-1.el9\n");
  const processutil::RunResult run = Run(PackageRemovalScript("rpm"));
  EXPECT_FALSE(run.err) << run.errOut;
  // The line "bash" protects whatever starts with "bash-", which takes in bash-completion. In
  // bashful an f follows instead of the hyphen, so it is erased.
  EXPECT_THAT(run.out, HasSubstr("Ignoring bash-5.1.8-6.el9...\nIgnoring bash-completion-2.11-4.el9...\n"));
  EXPECT_THAT(run.out, HasSubstr("Iteration 3\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("Iteration 4")));
  std::vector<std::string> erased;
  for (const std::string& call : Calls()) {
    if (call.starts_with("rpm [-e]")) erased.push_back(call);
  }
  EXPECT_THAT(erased, ElementsAre("rpm [-e] [bashful-1.0-1]", "rpm [-e] [vim-9.0-1.el9]"));
}

TEST_F(WipeScripts, CleanUpCutsOffABrowserThatNeverEndsAndFollowsNoLink) {
  std::filesystem::create_directories("/var/tmp/kept-elsewhere");
  qentest::WriteFile("/var/tmp/kept-elsewhere/file", "x");
  std::filesystem::create_directories("/root/.cache/thumbnails");
  qentest::WriteFile("/root/.cache/thumbnails/t.png", "x");
  qentest::WriteFile("/tmp/left", "x");
  std::filesystem::create_directories("/opt/kept");
  qentest::WriteFile("/opt/kept/file", "x");
  // The target lies outside the emptied folders, so its file can vanish only if the clean-up went
  // through the link.
  std::filesystem::create_directory_symlink("/opt/kept", "/tmp/link-to-kept");

  // The limit of one second replaces the default so that the test need not wait long for a browser
  // that does not end.
  const processutil::RunResult run = Run(PackageCleanupScript("dpkg", std::chrono::seconds(1)));
  EXPECT_FALSE(std::filesystem::exists("/tmp/left"));
  EXPECT_FALSE(std::filesystem::exists("/root/.cache/thumbnails/t.png"));
  EXPECT_FALSE(std::filesystem::exists("/var/tmp/kept-elsewhere"));
  EXPECT_TRUE(std::filesystem::exists("/opt/kept/file")) << "a link is removed, never followed";
  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_THAT(calls, ::testing::Contains(HasSubstr("firefox [--new-instance] [--headless]")));
  EXPECT_EQ(calls[calls.size() - 2], "journalctl [--vacuum-time=7d]") << "the steps after the browsers ran";
  EXPECT_EQ(calls.back(), "apt-get [autoremove] [--purge]");
}

TEST_F(WipeScripts, TheProductGoesLastThroughItsPackageAndItsOwnScript) {
  std::filesystem::create_directories("/opt/obrinth/qen-duvo");
  qentest::WriteFile(kProductRemovalScript, "#!/bin/bash\necho \"uninstall.sh\" >> \"$WIPE_STATE/calls\"\n");
  std::filesystem::permissions(kProductRemovalScript, std::filesystem::perms(0755));
  EXPECT_FALSE(Run(ProductRemovalScript()).err);
  EXPECT_THAT(Calls(), ElementsAre("dpkg [--purge] [corvane-duvo]", "rpm [-e] [corvane-duvo]", "uninstall.sh"));
}

}  // namespace
}  // namespace devicewipe
