// The log bundle as the installed program writes it, read back with the archive library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "qenDuvoUtil/testing/tool_fixture.h"
#include "tests/support/files.h"
#include "tests/support/service_account.h"

namespace qenduvoutil::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::Contains;

constexpr char kLogFolder[] = "/var/log/qen-duvo";
constexpr char kLogsFailed[] = "logs: failed to collect duvo logs, Please check the logs under /var/log/qen-duvo\n";

struct Entry {
  std::string name;
  std::string content;
  // The compression method as libzip reports it, compared with ZIP_CM_DEFLATE for files.
  uint16_t method = 0;
};

// Reads entries in archive order, which the tests rely on to check the sorting. An archive that
// can't be opened fails the test and gives an empty list, so callers need no null check of their
// own.
std::vector<Entry> ReadArchive(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << "zip error " << error;
  std::vector<Entry> entries;
  for (zip_int64_t i = 0; archive != nullptr && i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // The content is sized beforehand because zip_fread fills a buffer in place; a folder entry
    // has size 0 and reads zero bytes.
    Entry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(file, entry.content.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  // Discarding closes the archive without writing anything back.
  if (archive != nullptr) zip_discard(archive);
  return entries;
}

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  return names;
}

class LogsTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the folders
    // below would still be made.
    if (IsSkipped()) return;
    ASSERT_TRUE(qentest::MakeServiceAccountFolder("/var/log"));
    ASSERT_TRUE(qentest::MakeServiceAccountFolder(kLogFolder));
    // A file that only root can read. Its text serves as a marker: finding it in an archive means
    // a link was followed.
    qentest::WriteFile("/root/secret", "root only");
    ASSERT_EQ(chmod("/root/secret", 0600), 0);
  }

  // The tool with a temporary folder of the test's own, where its staging must leave nothing.
  ToolRun Collect(const std::vector<std::string>& args) {
    const ToolRun run = Tool(args, {.env = {"TMPDIR=" + temp_.Path().string()}});
    // Runs after every collection, failed or not: both the staging folder and the scratch folder
    // for packing must be gone by the time the tool exits.
    EXPECT_TRUE(std::filesystem::is_empty(temp_.Path()));
    return run;
  }

  qentest::TempDir temp_;
};

TEST_F(LogsTest, BundleHoldsTheLogTreeDeflatedWithItsModeAndOwnerAndNothingPlanted) {
  // The planting is done as the service account, so the log folder holds what that account could
  // put there itself.
  ASSERT_TRUE(qentest::AsServiceAccount([] {
    std::error_code err;
    std::filesystem::create_directories(std::string(kLogFolder) + "/old", err);
    qentest::WriteFile(std::string(kLogFolder) + "/qenDuvoAgent.log", "agent line\n");
    qentest::WriteFile(std::string(kLogFolder) + "/old/qenDuvoAgent.log.1.gz", std::string(300, 'z'));
    // Following the link would copy root's file into a bundle readable by all, and opening the
    // pipe for reading would block for want of a writer.
    return !err && symlink("/root/secret", (std::string(kLogFolder) + "/secret.log").c_str()) == 0 &&
           mkfifo((std::string(kLogFolder) + "/pipe.log").c_str(), 0600) == 0;
  }));
  qentest::TempDir destination;

  const ToolRun run = Collect({"logs", "--collect", "--path", destination.Path()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::smatch match;
  // The pattern allows no suffix: in an empty destination the plain name is free and must be
  // taken.
  ASSERT_TRUE(std::regex_match(run.out, match, std::regex("log collection successful, log path: (.*/qen-duvo-[0-9]{14}\\.zip)\n")))
      << run.out;
  const std::string archive = match[1];
  EXPECT_EQ(std::filesystem::path(archive).parent_path(), destination.Path());

  struct stat status {};
  ASSERT_EQ(stat(archive.c_str(), &status), 0);
  // The file is created with mode 0600 and only opened to all readers once it is finished, so this
  // also shows that the handover ran.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(status.st_uid, qentest::ServiceAccountIds().uid);

  const std::vector<Entry> entries = ReadArchive(archive);
  const std::vector<std::string> names = Names(entries);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "./");
  EXPECT_EQ(names[1], "qen-duvo/");
  // A superset, because the command starts its own log in the same folder and may add entries.
  EXPECT_THAT(names, IsSupersetOf({"qen-duvo/old/", "qen-duvo/old/qenDuvoAgent.log.1.gz", "qen-duvo/qenDuvoAgent.log"}));
  // Compares full names: "qen-duvo/old/" comes before "qen-duvo/old/qenDuvoAgent.log.1.gz", and
  // both before "qen-duvo/qenDuvoAgent.log", as "o" sorts before "q".
  EXPECT_TRUE(std::is_sorted(names.begin() + 1, names.end())) << ::testing::PrintToString(names);
  EXPECT_THAT(names, Not(Contains("qen-duvo/secret.log")));
  EXPECT_THAT(names, Not(Contains("qen-duvo/pipe.log")));
  for (const Entry& entry : entries) {
    if (entry.name == "qen-duvo/qenDuvoAgent.log") {
      EXPECT_EQ(entry.content, "agent line\n");
    }
    if (entry.name == "qen-duvo/old/qenDuvoAgent.log.1.gz") {
      EXPECT_EQ(entry.content, std::string(300, 'z'));
    }
    // Folder entries have no content to deflate, so the method is checked for files alone.
    if (!entry.name.ends_with('/')) {
      EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    }
    EXPECT_EQ(entry.content.find("root only"), std::string::npos) << entry.name;
  }
}

// The destination may be shared: whatever stands at an archive's name (another run's archive
// of the same second, a link or a second name for a file of root's) is never written or handed
// over; the archive takes a name that was free.
TEST_F(LogsTest, WhatStandsAtTheArchiveNameIsNeverWrittenAndAnotherNameIsTaken) {
  const std::string drop = "/var/tmp/drop";
  const std::string rootsFile = "/var/tmp/roots";
  ASSERT_TRUE(qentest::MakeServiceAccountFolder(drop));
  qentest::WriteFile(rootsFile, "root only");
  ASSERT_EQ(chmod(rootsFile.c_str(), 0600), 0);
  // The names of the next seconds, each planted in one of three ways.
  std::vector<std::string> planted;
  const std::time_t now = std::time(nullptr);
  // Gives 31 names, from one second ago to 29 seconds ahead. The tool must pick its timestamp
  // within that span for the test to meet a planted name.
  for (std::time_t t = now - 1; t < now + 30; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[32];
    std::strftime(name, sizeof name, "qen-duvo-%Y%m%d%H%M%S.zip", &local);
    planted.push_back(drop + "/" + name);
  }
  // Indexes 0, 3, 6 and so on become hard links to root's file. The next loop makes 1, 4, 7
  // symbolic links and 2, 5, 8 ordinary files, so whichever second the tool hits, one of the three
  // kinds is in its way.
  for (size_t i = 0; i < planted.size(); i += 3) {
    ASSERT_EQ(link(rootsFile.c_str(), planted[i].c_str()), 0);  // as if hard links were not protected
  }
  ASSERT_TRUE(qentest::AsServiceAccount([&] {
    for (size_t i = 1; i < planted.size(); i += 3) {
      if (symlink(rootsFile.c_str(), planted[i].c_str()) != 0) return false;
      if (i + 1 < planted.size()) qentest::WriteFile(planted[i + 1], "another run's archive");
    }
    return true;
  }));
  struct Seen {
    std::string content;
    uid_t owner;
    mode_t mode;
    bool operator==(const Seen&) const = default;
  };
  // Uses stat, which follows links, and takes content, owner and mode together, so a write, a
  // handover or a mode change each makes the later comparison fail.
  const auto seen = [](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return Seen{qentest::ReadFile(path), status.st_uid, status.st_mode & 07777};
  };
  // One look at root's file covers both kinds of link, since they all lead to the same inode.
  const Seen roots = seen(rootsFile);
  const Seen others = seen(planted[2]);

  const ToolRun run = Collect({"logs", "--collect", "--path", drop});
  ASSERT_EQ(run.status, 0) << run.err;
  std::smatch match;
  // Here the six-character suffix is required: it shows that the plain name was found taken and a
  // random one was tried.
  ASSERT_TRUE(std::regex_match(run.out, match,
                               std::regex("log collection successful, log path: (/var/tmp/drop/qen-duvo-[0-9]{14}-[a-z0-9]{6}\\.zip)\n")))
      << run.out;
  EXPECT_THAT(Names(ReadArchive(match[1])), Contains("qen-duvo/"));
  EXPECT_TRUE(seen(rootsFile) == roots);
  EXPECT_TRUE(seen(planted[2]) == others);
}

// Collecting hands nothing in the log folder to the service account: a name there could be a
// second name for a file of root's.
TEST_F(LogsTest, NothingInTheLogFolderChangesOwner) {
  const std::string rootsFile = "/var/log/roots";
  qentest::WriteFile(rootsFile, "root only");
  // The owner belongs to the inode, so a change made through this second name would show on root's
  // file as well. The star is a literal character of the name.
  ASSERT_EQ(link(rootsFile.c_str(), (std::string(kLogFolder) + "/*.log").c_str()), 0);
  qentest::TempDir destination;
  ASSERT_EQ(Collect({"logs", "--collect", "--path", destination.Path()}).status, 0);
  struct stat status {};
  ASSERT_EQ(stat(rootsFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
}

TEST_F(LogsTest, MissingDestinationFailsAndTheDefaultIsTmp) {
  ExpectFailures({{{"logs", "--collect", "--path", "/var/tmp/no-such-folder"}, kLogsFailed}});
  const ToolRun run = Collect({"logs", "--collect"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string prefix = "log collection successful, log path: ";
  ASSERT_THAT(run.out, ::testing::StartsWith(prefix + "/tmp/qen-duvo-"));
  // Cuts off the prefix and the final newline. With a 32-character path the output is 37 + 32 + 1
  // = 70 long, and 70 - 37 - 1 gives the path back.
  EXPECT_TRUE(std::filesystem::is_regular_file(run.out.substr(prefix.size(), run.out.size() - prefix.size() - 1)));
}

TEST_F(LogsTest, WithoutALogFolderTheArchiveHoldsOnlyItsRoot) {
  // Points the tool at a log folder that does not exist, which collecting skips without an error.
  qentest::WriteFile("/etc/qen-duvo.conf", "<paths><logs>/var/log/qen-duvo-absent</logs></paths>");
  qentest::TempDir destination;
  const ToolRun run = Collect({"logs", "--collect", "--path", destination.Path()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The message has no slash before the path, so the first one marks its start; the last character
  // is the newline.
  const std::string archive = run.out.substr(run.out.find("/"), run.out.size() - run.out.find("/") - 1);
  EXPECT_THAT(Names(ReadArchive(archive)), ElementsAre("./"));
}

}  // namespace
}  // namespace qenduvoutil::testing
