#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/sampler/security.h"
#include "qenDuvoAgent/sampler/testsupport.h"
#include "tests/support/files.h"

namespace sampler {
namespace {

using testing::kOSQuery;

using datainterface::testing::LogCapture;
using datainterface::testing::OSQueryStandIn;
using datainterface::testing::PathPrefix;
using datainterface::testing::RecordingProgram;
using enum firewallStatus;


// A stand-in tool first on PATH, recording its arguments.
struct StandInTool {
  // The declaration order of the members matters: program is built first because path needs its
  // folder, and path is undone first, before the program it points to goes away.
  explicit StandInTool(const std::string& name) : program(name), path(program.Folder()) {}
  RecordingProgram program;
  PathPrefix path;
};

// The firewall tools that the tests leave out must not be found at their fixed paths either.
bool FirewallToolsInstalled() {
  for (const char* path : {"/usr/sbin/iptables", "/sbin/iptables", "/usr/sbin/ufw", "/bin/ufw", "/usr/bin/firewall-cmd",
                           "/bin/firewall-cmd"}) {
    if (std::filesystem::exists(path)) return true;
  }
  return false;
}

// lsblk first on PATH: tells `version` to --version (failing when it is empty), prints the
// mount points otherwise (failing with `status`), or never ends; records its arguments.
class LsblkStandIn {
 public:
  // The script records its arguments before it hangs or fails, so a run that is cut off still
  // shows up in Args(). The sleep comes ahead of the version check, which makes the --version call
  // hang as well. Runs append to the same file, one argument per line.
  LsblkStandIn(const std::string& version, const std::string& mountPoints, int status = 0, bool hangs = false)
      : path_(dir_.Path().string()) {
    // Kept in a file of its own and printed with cat, so line feeds in the mount points need no
    // shell quoting.
    qentest::WriteFile(dir_ / "mountpoints", mountPoints);
    qentest::WriteFile(dir_ / "lsblk",
                       "#!/bin/bash\n"
                       "dir=$(dirname \"$0\")\n"
                       "printf '%s\\n' \"$@\" >>\"$dir/args\"\n" +
                           std::string(hangs ? "exec sleep 3600\n" : "") +
                           (version.empty() ? "[[ $1 == --version ]] && exit 1\n"
                                            : "[[ $1 == --version ]] && { echo 'lsblk from util-linux " + version +
                                                  "'; exit 0; }\n") +
                           "cat \"$dir/mountpoints\"\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(dir_ / "lsblk", std::filesystem::perms(0755));
  }
  std::string Args() const {
    // Without a run there is no args file, and the empty string then means that lsblk was not
    // called.
    return std::filesystem::exists(dir_ / "args") ? qentest::ReadFile(dir_ / "args") : std::string();
  }

 private:
  // Must stay above path_, whose initializer uses the folder.
  qentest::TempDir dir_;
  PathPrefix path_;
};

// What iptables lists with no rules: titles, headings and a blank line, none of which may count as
// Active.
constexpr char kChainsOnly[] =
    "Chain INPUT (policy ACCEPT)\ntarget     prot opt source               destination\n\n"
    "Chain FORWARD (policy ACCEPT)\ntarget     prot opt source               destination\n";
// The rule line is indented on purpose, to cover the trimming before the prefix checks.
constexpr char kOneRule[] =
    "Chain INPUT (policy DROP)\ntarget     prot opt source               destination\n"
    "  ACCEPT     tcp  --  anywhere             anywhere             tcp dpt:ssh\n";

// Tool names and texts go straight to the parser, without a process. The cases with a trailing
// line feed, different letter case or extra lines pin the exact comparison: "running\n" is
// Undetermined here, although runCommand would have removed that line feed.
TEST(SecuritySample, FirewallResponses) {
  const struct {
    const char* tool;
    const char* output;
    firewallStatus status;
  } cases[] = {
      {"iptables", "", Undetermined},
      {"iptables", kChainsOnly, Undetermined},
      {"iptables", kOneRule, Active},
      {"iptables", "   \n\t\n", Undetermined},
      {"ufw", "Status: inactive", Inactive},
      {"ufw", "Status: active", Active},
      {"ufw", "Status: active\n\nTo Action From\n22 ALLOW Anywhere", Undetermined},
      {"ufw", "status: active", Undetermined},
      {"firewalld", "not running", Inactive},
      {"firewalld", "running", Active},
      {"firewalld", "running\n", Undetermined},
      {"nftables", "running", Undetermined},
  };
  for (const auto& c : cases) EXPECT_EQ(processFirewallResponse(c.tool, c.output), c.status) << c.tool << ": " << c.output;
}

// The time limit of the cases where a tool never ends: what each of them costs, and still long
// enough for the tools that do answer to start on a busy machine. The other cases keep the
// product's limit, which no stand-in comes near.
constexpr int64_t kLimitWithAHangingTool = 5;

TEST(SecuritySample, FirewallDecisionTree) {
  // The cases rely on missing tools staying missing, which cannot be arranged when a real one sits
  // at a fixed path.
  if (FirewallToolsInstalled()) GTEST_SKIP() << "a firewall tool is installed on this machine";
  struct Answer {
    const char* out = nullptr;  // nullptr: the tool is missing
    int status = 0;
    bool hangs = false;
  };
  const Answer missing;
  const struct {
    const char* name;
    const char* packageManager;
    Answer iptables, ufw, firewalld;
    firewallStatus status;
    // Whether the tool should be asked, not whether it is there: the second case expects firewalld
    // to be asked although it is missing.
    bool ufwRuns, firewalldRuns;
  } cases[] = {
      {"rules in iptables decide alone", "dpkg", {kOneRule}, {"Status: inactive"}, {"not running"}, Active, false, false},
      {"chains only, ufw inactive, no firewall-cmd", "dpkg", {kChainsOnly}, {"Status: inactive"}, missing, Inactive, true,
       true},
      {"ufw active", "dpkg", {kChainsOnly}, {"Status: active"}, {"not running"}, Active, true, false},
      {"ufw with rules is undetermined, firewalld decides", "dpkg", missing, {"Status: active\nTo Action From"},
       {"running"}, Active, true, true},
      {"ufw inactive, firewalld undetermined keeps ufw", "dpkg", missing, {"Status: inactive"}, {"odd"}, Inactive, true,
       true},
      {"firewall-cmd failing with not running is undetermined", "dpkg", missing, missing, {"not running", 252},
       Undetermined, false, true},
      {"rpm asks firewalld only", "rpm", {kChainsOnly}, {"Status: active"}, {"not running"}, Inactive, false, true},
      {"unknown distribution", "", {kChainsOnly}, {"Status: active"}, {"running"}, Undetermined, false, false},
      {"iptables that never ends counts as failed", "dpkg", {"", 0, true}, {"Status: active"}, missing, Active, true,
       false},
      {"firewall-cmd that never ends counts as failed", "rpm", {kChainsOnly}, missing, {"", 0, true}, Undetermined, false, true},
  };
  for (const auto& c : cases) {
    // Held by pointer because put hands out addresses into the elements, which must stay valid
    // when the vector grows.
    std::vector<std::unique_ptr<StandInTool>> tools;
    const auto put = [&](const char* name, const Answer& answer) -> RecordingProgram* {
      // A missing tool is left off PATH altogether and gives nullptr, unlike an empty answer,
      // which still installs a program.
      if (answer.out == nullptr) return nullptr;
      auto& tool = tools.emplace_back(std::make_unique<StandInTool>(name));
      tool->program.Answer(answer.out, answer.status);
      if (answer.hangs) tool->program.Hang();
      return &tool->program;
    };
    RecordingProgram* iptables = put("iptables", c.iptables);
    RecordingProgram* ufw = put("ufw", c.ufw);
    RecordingProgram* firewalld = put("firewall-cmd", c.firewalld);
    securityTools security;
    // Shortened for hanging cases alone; the default of 60 seconds would be spent in full on the
    // tool that never ends.
    if (c.iptables.hangs || c.ufw.hangs || c.firewalld.hangs) security.timeout = kLimitWithAHangingTool;
    EXPECT_EQ(security.getFirewallStatus(c.packageManager), c.status) << c.name;
    const auto ran = [](const RecordingProgram* tool) {
      // A tool that was not run and one that is missing both read as "", so the comparisons below
      // need no separate branch.
      return tool != nullptr && tool->WasRun() ? tool->Args() : std::string();
    };
    // iptables is expected to run in all cases where it is present, even for an unknown
    // distribution, since it is asked before the package manager is looked at.
    EXPECT_EQ(ran(iptables), iptables != nullptr ? "-L\n" : "") << c.name;
    EXPECT_EQ(ran(ufw), ufw != nullptr && c.ufwRuns ? "status\n" : "") << c.name;
    EXPECT_EQ(ran(firewalld), firewalld != nullptr && c.firewalldRuns ? "--state\n" : "") << c.name;
    while (!tools.empty()) tools.pop_back();  // PATH restored in the reverse order of its changes
  }
}

TEST(SecuritySample, FirewallLogLines) {
  if (FirewallToolsInstalled()) GTEST_SKIP() << "a firewall tool is installed on this machine";
  // With ufw alone on PATH and failing, one call passes through both kinds of failure: iptables
  // and firewall-cmd are missing (debug), ufw exits with 1 (error).
  StandInTool ufw("ufw");
  ufw.program.Answer("", 1);
  LogCapture log;
  EXPECT_EQ(securityTools().getFirewallStatus("dpkg"), Undetermined);
  EXPECT_TRUE(log.Has("D getIPTablesStatus: ")) << log.Text();
  EXPECT_TRUE(log.Has("E getUFWFirewallStatus: runCommand: Process.Run: ")) << log.Text();
  EXPECT_TRUE(log.Has("D getFirewalldServiceStatus: ")) << log.Text();
  // The package manager is not one of the two known names, so the warning follows once iptables
  // has given no Active.
  EXPECT_EQ(securityTools().getFirewallStatus("pacman"), Undetermined);
  EXPECT_TRUE(log.Has("W getFirewallStatus unknown distribution")) << log.Text();
}

TEST(SecuritySample, DiskEncryption) {
  const struct {
    const char* name;
    const char* blkidOut;
    int blkidStatus;
    bool blkidHangs;
    struct {
      const char* version;
      const char* mountPoints;
      int status = 0;
      bool hangs = false;
    } lsblk;
    bool encrypted;
    // The arguments of all lsblk runs in a row. In the case with two devices, /dev/sdb1 is absent
    // because "/" was already found on /dev/sda3. When lsblk hangs, the version query times out
    // first, becomes "0.0.0" and leads to MOUNTPOINT, so that case waits for the limit twice.
    const char* lsblkArgs;
  } cases[] = {
      {"mapping mounted at /", "/dev/sda3", 0, false, {"2.38.1", "\n/\n"}, true,
       "--version\n-no\nMOUNTPOINTS\n/dev/sda3\n"},
      {"mounted only at /home", "/dev/sda3", 0, false, {"2.38.1", "/home\n"}, false,
       "--version\n-no\nMOUNTPOINTS\n/dev/sda3\n"},
      {"mounted at / with an lsblk older than 2.37", "/dev/sda3\n/dev/sdb1", 0, false, {"2.36.1", "/\n"}, true,
       "--version\n-no\nMOUNTPOINT\n/dev/sda3\n"},
      {"no LUKS partition (blkid exits 2)", "", 2, false, {"2.38.1", "/"}, false, ""},
      {"lsblk without a version that fails", "/dev/sda3", 0, false, {"", "/", 1}, false,
       "--version\n-no\nMOUNTPOINT\n/dev/sda3\n"},
      {"blkid that never ends", "", 0, true, {"2.38.1", "/"}, false, ""},
      {"lsblk that never ends", "/dev/sda3", 0, false, {"2.38.1", "/", 0, true}, false,
       "--version\n-no\nMOUNTPOINT\n/dev/sda3\n"},
  };
  for (const auto& c : cases) {
    const LsblkStandIn lsblk(c.lsblk.version, c.lsblk.mountPoints, c.lsblk.status, c.lsblk.hangs);
    // Created after lsblk and therefore destroyed before it, which keeps the PATH changes nested.
    StandInTool blkid("blkid");
    blkid.program.Answer(c.blkidOut, c.blkidStatus);
    if (c.blkidHangs) blkid.program.Hang();
    securityTools security;
    if (c.blkidHangs || c.lsblk.hangs) security.timeout = kLimitWithAHangingTool;
    EXPECT_EQ(security.getDiskEncryptionStatus(), c.encrypted) << c.name;
    // blkid is asked in all cases, also when it fails or hangs; an empty lsblkArgs then proves
    // that no device was passed on.
    EXPECT_EQ(blkid.program.Args(), "-t\nTYPE=crypto_LUKS\n-o\ndevice\n") << c.name;
    EXPECT_EQ(lsblk.Args(), c.lsblkArgs) << c.name;
  }
}

// Covers how the version text is cut and which column follows from it. "2.37" is the boundary and
// already gets MOUNTPOINTS; "2.40" without the usual prefix is taken as it stands; in the last
// case the exit status outweighs a version that was printed correctly.
TEST(SecuritySample, LsblkVersionGating) {
  const struct {
    const char* out;
    int status;
    const char* version;
    const char* column;
  } cases[] = {
      {"lsblk from util-linux 2.37", 0, "2.37", "MOUNTPOINTS"},
      {"lsblk from util-linux 2.38.1\n", 0, "2.38.1", "MOUNTPOINTS"},
      {"lsblk from util-linux 2.37.2-rc1", 0, "2.37.2", "MOUNTPOINTS"},
      {"lsblk from util-linux 2.36.1", 0, "2.36.1", "MOUNTPOINT"},
      {"2.40", 0, "2.40", "MOUNTPOINTS"},
      {"lsblk from util-linux 2.38", 1, "0.0.0", "MOUNTPOINT"},
  };
  StandInTool lsblk("lsblk");
  for (const auto& c : cases) {
    lsblk.program.Answer(c.out, c.status);
    const securityTools security;
    EXPECT_EQ(security.getLSBLKVersion("lsblk"), c.version) << c.out;
    EXPECT_EQ(security.generateLSBLKArgument("lsblk", "/dev/sda3"),
              (std::vector<std::string>{"-no", c.column, "/dev/sda3"}))
        << c.out;
  }
  EXPECT_TRUE(securityTools().getMountPoints("").err.Is(errorutil::ErrEmptyArguments));
}

TEST(SecuritySample, OSQueryEncryptedStatus) {
  OSQueryStandIn osquery;
  const std::string query = testing::Query(SampleType::SecurityInformation);
  osquery.Answer(query, qentest::ReadFile(QEN_SOURCE_DIR "/tests/standins/osquery/security.json"));
  securitySample sample;
  // This also asks the machine's own firewall tools; their result varies between machines and is
  // not checked.
  ASSERT_FALSE(sample.collectUsingOSQuery(kOSQuery));
  EXPECT_TRUE(sample.EncryptionStatus);
  EXPECT_EQ(osquery.Requests(), "--json\n" + query + "\n--\n");

  // Started after the query so that firewall messages stay out and the log holds nothing but what
  // finalizeSample writes.
  LogCapture log;
  for (const char* text : {"0", "f", "FALSE", "False"}) {
    sample.finalizeSample(text);
    EXPECT_FALSE(sample.EncryptionStatus) << text;
  }
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    sample.finalizeSample(text);
    EXPECT_TRUE(sample.EncryptionStatus) << text;
  }
  EXPECT_TRUE(log.Only(""));
  // The sample was true from the loop before, so this also shows that unreadable text resets the
  // status instead of keeping the old one.
  sample.finalizeSample("");
  EXPECT_FALSE(sample.EncryptionStatus);
  EXPECT_TRUE(log.Only(R"(E finalizeSample: parsing "": invalid syntax)"));

  // An empty result set is an error rather than a sample with default values; the text carries the
  // prefix passed to FirstOSQueryRow.
  osquery.Answer(query, "[]");
  EXPECT_EQ(securitySample().collectUsingOSQuery(kOSQuery).Text(),
            "securitySample.collectUsingOSQuery: osquery returned empty sample");
}

// The two keys appear even when their values are false or 0, while passcode_present and
// antivirus_status, still at their defaults, are left out. Comparing the dumped text also fixes
// the key order.
TEST(SecuritySample, AlwaysTwoKeys) {
  securitySample sample;
  sample.FirewallStatus = Undetermined;
  EXPECT_EQ(sample.ToJSON().dump(), R"({"encryption_status":false,"firewall_status":2})");
  sample.EncryptionStatus = true;
  sample.FirewallStatus = Active;
  EXPECT_EQ(sample.ToJSON().dump(), R"({"encryption_status":true,"firewall_status":0})");
}

}  // namespace
}  // namespace sampler
