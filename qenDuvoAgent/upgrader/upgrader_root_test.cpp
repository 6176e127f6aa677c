// The upgrade check against the gateway stand-in, the install scripts run as rendered, and the
// finalisation at the next start, inside the sandbox with the real service account.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/core/native_config_tool.h"
#include "qenDuvoAgent/upgrader/steps.h"
#include "qenDuvoAgent/upgrader/upgrader.h"
#include "tests/mgmtserver/upgradegateway.h"
#include "tests/support/enrolled_device.h"
#include "tests/support/service_account.h"

namespace upgrader {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr char kEventLogPath[] = "/deviceservices/skmdmsdk/v3/deviceeventlog";
constexpr char kHome[] = "/opt/obrinth/qen-duvo";
constexpr char kExtras[] = "/var/opt/obrinth/qen-duvo";
constexpr char kLog[] = "/var/log/qen-duvo/agentupgrade.log";
constexpr char kInstalled[] = "24.3.0.5";

using Event = std::pair<int, std::string>;

// Takes the install script in place of the shell tool; `before` plays whatever happens
// between the check and the start of the script.
class RecordingTool final : public upgradeTool {
 public:
  // The vector is borrowed, so it must outlive the tool; the fixture's `scripts` does. An empty
  // `fail` makes the start succeed.
  RecordingTool(std::vector<std::string>& scripts, errorutil::Error fail = {}, std::function<void()> before = {})
      : scripts_(scripts), fail_(std::move(fail)), before_(std::move(before)) {}
  errorutil::Error ApplyDetach(std::string_view script) override {
    // The hook runs before the script is recorded, and the script is recorded even when `fail_`
    // holds an error. A test can therefore tell "started and failed" from "never reached".
    if (before_) before_();
    scripts_.emplace_back(script);
    return fail_;
  }

 private:
  std::vector<std::string>& scripts_;
  errorutil::Error fail_;
  std::function<void()> before_;
};

// The gateway's download, then `after` in the moment before the check looks at the file.
class DownloadThen final : public downloader {
 public:
  DownloadThen(std::string url, std::function<void()> after) : after_(std::move(after)) {
    handler_.RawURL = std::move(url);
    handler_.EnableHMAC = true;
  }
  void Download(const std::string& destination, syncutil::Channel<httputil::DownloadResponse>& responses,
                syncutil::Channel<errorutil::Error>& errors) override {
    // The response first lands in a private queue, which holds it back until `after_` has run on
    // the finished file. Errors go straight to the caller's queue. Closing `responses` at the end
    // lets the reader see that no response came, so it moves on to the error.
    syncutil::Channel<httputil::DownloadResponse> got(1);
    handler_.Download(destination, got, errors);
    auto response = got.Receive();
    after_();
    if (response) responses.Send(std::move(*response));
    responses.Close();
  }

 private:
  httputil::RequestHandler handler_;
  std::function<void()> after_;
};

// A gzipped tar holding an install.sh that records where it ran and what it installed.
std::string TgzPackage(const std::string& version) {
  const qentest::TempDir dir;
  qentest::WriteFile(dir / "install.sh", "#!/bin/bash\necho \"install.sh installing " + version +
                                             "\"\nprintf '%s' " + version + " >" + kHome + "/installed\n");
  // tar stores the mode with the file, so install.sh is executable again once unpacked.
  chmod((dir / "install.sh").c_str(), 0755);
  // The archive is written into the very folder being packed; naming install.sh alone keeps it
  // from including itself.
  const std::string archive = dir / "package.tgz";
  EXPECT_EQ(std::system(("tar -C '" + dir.Path().string() + "' -czf '" + archive + "' install.sh").c_str()), 0);
  return qentest::ReadFile(archive);
}

// Waits a bounded while for a file that a detached script writes.
bool Appears(const std::string& path) {
  // At most 1000 waits of 10 ms, so about ten seconds before the test gives up.
  for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

// A generic-data value; "(none)" when it cannot be read.
std::string Stored(const std::string& key) {
  auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
  // A table that does not open gives the same "(none)" as a missing key, so a test expecting no
  // value should also have seen the table work.
  if (err || handle->Initialize()) return "(none)";
  auto [value, readErr] = databaseutil::ReadAs<std::string>(*handle, key);
  return readErr ? "(none)" : value;
}

std::vector<std::string> WorkFolders() {
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(kHome)) {
    // The prefix ends in a dot, which matches made-up suffixes such as agentupgrade.a1B2c3
    // directly under the home folder.
    if (entry.path().filename().string().starts_with("agentupgrade.")) folders.push_back(entry.path());
  }
  return folders;
}

class Upgrade : public qentest::EnrolledDevice {
 protected:
  // Tests with a table of cases call this again for each case to restore the settings that the
  // previous one changed. It does not clear `scripts`, so a check of that vector after the loop
  // covers all the cases.
  void SetUp() override {
    EnrolledDevice::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
    // looked for here before the sandbox folders are touched.
    if (IsSkipped() || HasFatalFailure()) return;
    Setting("LinuxDeviceUuid", "U-1");
    Data("Version", kInstalled);
    Data("Model", "x86_64");
    Data("Installer", "tgz");
    fs::create_directories("/var/opt/obrinth");
    fs::create_directories("/var/log");
    ASSERT_TRUE(qentest::MakeServiceAccountFolder(kExtras));
    ASSERT_TRUE(qentest::MakeServiceAccountFolder("/var/log/qen-duvo"));
    gateway.Serve(Server(), kSigningKey);
    // The event log is answered with 200 so that sending an event succeeds; the request stays in
    // the server's record, where Events() finds it.
    HandlePost(kEventLogPath, [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  }

  std::vector<Event> Events() {
    std::vector<Event> events;
    for (const auto& request : Server().Requests()) {
      // The server records the upgrade checks too, and those are left out here before the body is
      // parsed as JSON.
      if (request.path != kEventLogPath) continue;
      const auto body = nlohmann::json::parse(request.body);
      events.emplace_back(body["EventType"].get<int>(), body["Description"].get<std::string>());
    }
    return events;
  }

  // The check with a recording tool; its scripts land in `scripts`.
  errorutil::Error Check(errorutil::Error toolFails = {}, std::function<void()> beforeScript = {}) {
    // A new Upgrader for each call, as in the real job, so no version, hash or work folder carries
    // over. With no fetcher put in place, the download goes through the gateway's request handler.
    Upgrader upgrader;
    upgrader.tool = std::make_unique<RecordingTool>(scripts, std::move(toolFails), std::move(beforeScript));
    return upgrader.CheckForUpgrades();
  }

  // The one script a check renders for a package of `installer` holding `bytes`.
  std::string RenderedScript(const std::string& installer, const std::string& bytes) {
    Data("Installer", installer);
    gateway.Offer({.status = 200, .package = bytes, .version = "24.4.0.0"});
    EXPECT_FALSE(Check());
    // Call this once per test: scripts pile up in the fixture, and a second rendering would make
    // the count 2.
    EXPECT_EQ(scripts.size(), 1u);
    return scripts.empty() ? "" : scripts.back();
  }

  std::string Download(std::string_view kind = "tgz") const {
    // Mirrors how the check builds InstallerPath, the extras folder joined with the package id.
    // The id ends in the Installer value and holds the Model before it, so `kind` must match the
    // stored Installer.
    return std::string(kExtras) + "/com.skelmar.linux.agent.x86_64." + std::string(kind);
  }

  mgmtserver::UpgradeGateway gateway;
  std::vector<std::string> scripts;
};

TEST_F(Upgrade, AskTheGatewaySignedForThisDevicePackageAndVersion) {
  const datainterface::testing::LogCapture log;
  ASSERT_FALSE(Check());
  const auto requests = Server().Requests();
  // One request in all shows that an answer of 204 brings neither a second fetch nor an event.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/devicesgateway/devices/U-1/mdm/duvo-app");
  EXPECT_EQ(requests[0].query, "package_id=com.skelmar.linux.agent.x86_64.tgz&current_duvo_version=24.3.0.5");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(mgmtserver::CheckSignature(requests[0], kSigningKey), "");
  // 204: nothing downloaded, nothing sent.
  EXPECT_TRUE(log.Has("D Corvane Duvo is already at the latest version: 24.3.0.5"));
  EXPECT_THAT(Events(), IsEmpty());
  EXPECT_FALSE(fs::exists(Download()));

  // Server values stay one value each.
  Setting("LinuxDeviceUuid", "U 1&x?");
  Data("Model", "arm&current_duvo_version=9");
  ASSERT_FALSE(Check());
  const auto odd = Server().Requests().back();
  EXPECT_EQ(odd.path, "/devicesgateway/devices/U%201%26x%3F/mdm/duvo-app");
  EXPECT_EQ(odd.query,
            "package_id=com.skelmar.linux.agent.arm%26current_duvo_version%3D9.tgz&current_duvo_version=24.3.0.5");
  EXPECT_EQ(gateway.Checks().back().version, kInstalled);
}

TEST_F(Upgrade, APackageToolFoundNowhereIsTakenFromItsUsualPlace) {
  // Nothing on the search path and nothing in the places tried.
  const std::string searchPath = std::getenv("PATH");
  // An empty tmpfs hides the real programs without touching them, so the lookup cannot find the
  // machine's own dpkg, rpm or tar.
  ASSERT_EQ(mount("tmpfs", "/usr/bin", "tmpfs", 0, "mode=0755"), 0);
  // Where /bin is a link to /usr/bin, the first mount already covers it; a separate /bin needs one
  // of its own.
  const bool splitBin = !fs::is_symlink("/bin");
  if (splitBin) {
    ASSERT_EQ(mount("tmpfs", "/bin", "tmpfs", 0, "mode=0755"), 0);
  }
  setenv("PATH", "/usr/bin:/bin", 1);
  // Only the whole last part of the id decides the tool: "debs" is not taken for "deb", and an id
  // ending in a dot has an empty last part and no tool.
  const struct {
    const char* packageID;
    const char* tool;
  } cases[] = {
      {"com.skelmar.linux.agent.x86_64.deb", "/usr/bin/dpkg"}, {"com.skelmar.linux.agent.x86_64.rpm", "/usr/bin/rpm"},
      {"com.skelmar.linux.agent.x86_64.tgz", "/usr/bin/tar"},  {"com.skelmar.linux.agent.x86_64.zip", ""},
      {"com.skelmar.linux.agent.x86_64.debs", ""},             {"com.skelmar.linux.agent.x86_64.", ""},
  };
  // EXPECT rather than ASSERT, because a return from here would skip restoring PATH and the mounts
  // for the tests that follow.
  for (const auto& c : cases) EXPECT_EQ(PackageToolFor(c.packageID), c.tool) << c.packageID;
  setenv("PATH", searchPath.c_str(), 1);
  // A lazy unmount takes the folder out of the tree at once, even if something still has it in
  // use.
  if (splitBin) umount2("/bin", MNT_DETACH);
  umount2("/usr/bin", MNT_DETACH);
}

// A path file naming only the data folder leaves home, extras and logs empty: the daemon works
// in "/", so a name joined to an empty folder would land there.
void NameOnlyTheDataFolder() {
  qentest::WriteFile("/etc/qen-duvo.conf", "<paths><data>/opt/obrinth/qen-duvo/data</data></paths>");
}

TEST_F(Upgrade, AFolderThatResolvedEmptyRefusesTheCheckBeforeAnythingIsFetched) {
  NameOnlyTheDataFolder();
  // The offer is a valid, newer package, so a refusal can come only from the folders and not from
  // the gateway having nothing to give.
  gateway.Offer({.status = 200, .package = TgzPackage("24.4.0.0"), .version = "24.4.0.0"});
  const qentest::TempDir workingFolder;
  const fs::path before = fs::current_path();
  // A relative name would be created in the working folder. Moving into an empty one makes such a
  // stray file visible, and keeps it out of wherever the tests were started.
  fs::current_path(workingFolder.Path());
  const errorutil::Error err = Check();
  // Restored before the first expectation, so a failing one cannot leave the process in a folder
  // that is about to be removed.
  fs::current_path(before);
  EXPECT_THAT(err.Text(), MatchesRegex("CheckForUpgrades: .*: no directory is set for .*")) << err.Text();
  EXPECT_TRUE(fs::is_empty(workingFolder.Path()));
  EXPECT_THAT(gateway.Checks(), IsEmpty());
  EXPECT_THAT(scripts, IsEmpty());
}

TEST_F(Upgrade, WithoutAnAddressNothingIsAsked) {
  // Each case blanks one value and names the line that must appear in the log, since the returned
  // error is the same for all of them.
  const struct {
    std::function<void()> remove;
    const char* line;
  } cases[] = {
      {[] { Setting("Beacon.Server", ""); }, "E getUpgradeCheckURL: empty enrolled server URL"},
      {[] { Setting("LinuxDeviceUuid", ""); }, "E getDeviceUUID: empty device UUID"},
      {[] { Data("Version", ""); }, "E getUpgradeCheckURL: empty agent version"},
  };
  for (const auto& c : cases) {
    // Brings back the value that the previous case blanked, so exactly one is missing each time.
    SetUp();
    const datainterface::testing::LogCapture log;
    c.remove();
    EXPECT_EQ(Check().Text(), "CheckForUpgrades: empty upgrade URL") << c.line;
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
  }
  EXPECT_THAT(gateway.Checks(), IsEmpty());
}

// Every refused package is deleted and never reaches the install script.
TEST_F(Upgrade, RefusedPackagesAreDeletedAndNeverRun) {
  const std::string package = TgzPackage("24.4.0.0");
  const std::string refused = "Failure in downloading Corvane Duvo upgrade package. Error: ";
  // `err` and `event` are compared as beginnings, so the cut-off download need not spell out the
  // transport's own wording at the end. An empty `err` marks the packages that are merely not
  // newer: the check succeeds, yet the package is still deleted and an event still sent.
  const struct {
    mgmtserver::UpgradeOffer offer;
    std::string err;  // "" for none
    std::string event;
  } cases[] = {
      {{.status = 404}, "CheckForUpgrades: received http status code: 404", refused + "received status code: 404"},
      {{.status = 200, .package = package, .version = "24.4.0.0", .cutOff = true},
       "CheckForUpgrades: checkForUpgradeAndDownload: httputil.Download: copying the body: ",
       refused + "checkForUpgradeAndDownload: httputil.Download: copying the body: "},
      {{.status = 200, .package = package, .version = "24.04"},
       "CheckForUpgrades: validateVersion: inconsistent version received from server: 24.04",
       "Inconsistency in version [24.04] provided by server"},
      {{.status = 200, .package = package, .version = kInstalled}, "",
       "Duvo already at latest version: 24.3.0.5, downloaded version: 24.3.0.5"},
      {{.status = 200, .package = package, .version = "24.3.0"}, "",
       "Duvo already at latest version: 24.3.0.5, downloaded version: 24.3.0"},
      {{.status = 200, .package = package, .version = "24.4.0.0", .sendHash = false},
       "CheckForUpgrades: file hash verification failed, aborting upgrade",
       "Could not verify authenticity of downloaded file: file hash mismatch"},
      {{.status = 200, .package = package, .version = "24.4.0.0", .hash = mgmtserver::Sha256Hex("other")},
       "CheckForUpgrades: file hash verification failed, aborting upgrade",
       "Could not verify authenticity of downloaded file: file hash mismatch"},
  };
  for (const auto& c : cases) {
    // A fresh device for each case, so that the last event belongs to this offer.
    SetUp();
    gateway.Offer(c.offer);
    const errorutil::Error err = Check();
    const std::string label = c.event;
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_THAT(err.Text(), ::testing::StartsWith(c.err)) << label;
    }
    // Fatal, because back() on an empty vector below would be undefined.
    ASSERT_FALSE(Events().empty()) << label;
    // Also expected where the check returns no error: "already at latest version" is sent under
    // the failure code too.
    EXPECT_EQ(Events().back().first, 1228) << label;
    EXPECT_THAT(Events().back().second, ::testing::StartsWith(c.event));
    EXPECT_FALSE(fs::exists(Download())) << label;
    EXPECT_THAT(WorkFolders(), IsEmpty()) << label;
  }
  // Looks at the scripts of all the cases together, since nothing empties the vector between them.
  EXPECT_THAT(scripts, IsEmpty());
  EXPECT_FALSE(fs::exists(std::string(kHome) + "/installed"));
}

TEST_F(Upgrade, AFailedStartIsReportedAndLeavesOnlyTheDownload) {
  gateway.Offer({.status = 200, .package = TgzPackage("24.4.0.0"), .version = "24.4.0"});
  // The event is sent before the outermost wrap is added. That is why the returned error begins
  // with "CheckForUpgrades: " and the event text below begins with "upgradeAgent: " after the
  // fixed sentence.
  EXPECT_EQ(Check(errorutil::Error("ApplyDetach: empty arguments")).Text(),
            "CheckForUpgrades: upgradeAgent: ApplyDetach: empty arguments");
  EXPECT_THAT(Events(), ElementsAre(Event{1228, "Failure in installing downloaded Corvane Duvo Upgrade package. "
                                                "Error: upgradeAgent: ApplyDetach: empty arguments"}));
  // After a failed start the two copies part ways: the download stays in the extras folder, while
  // the root-only work folder is gone.
  EXPECT_TRUE(fs::exists(Download()));
  EXPECT_THAT(WorkFolders(), IsEmpty());

  // No install script for the installer: the shell tool refuses the empty script.
  Data("Installer", "zip");
  // No tool is put in place, so the empty script reaches the real NativeConfigTool, whose refusal
  // is the same text the recording tool was told to give above.
  Upgrader upgrader;
  EXPECT_EQ(upgrader.CheckForUpgrades().Text(), "CheckForUpgrades: upgradeAgent: ApplyDetach: empty arguments");
}

// The end to end path: the script runs as root, detached, on the copy whose hash was checked;
// the next start finds the record the new package left and finishes the upgrade.
TEST_F(Upgrade, ATgzPackageIsInstalledAndTheNextStartFinishesIt) {
  const std::string package = TgzPackage("24.4.0.0");
  std::string hash = mgmtserver::Sha256Hex(package);
  // The hash is offered in upper case to show that the comparison ignores case. The cast matters
  // because toupper is undefined for negative char values.
  for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  gateway.Offer({.status = 200, .package = package, .version = "24.4.0", .hash = hash});
  // Neither a tool nor a fetcher is replaced here. The script is started detached, so the check
  // returns without waiting for it and the results have to be polled for.
  ASSERT_FALSE(Upgrader().CheckForUpgrades());

  ASSERT_TRUE(Appears(std::string(kHome) + "/installed"));
  EXPECT_EQ(qentest::ReadFile(std::string(kHome) + "/installed"), "24.4.0.0");
  // Starting the install sends nothing; success is reported by the next start, once the new
  // version is seen running.
  EXPECT_THAT(Events(), IsEmpty());
  const auto folders = WorkFolders();
  ASSERT_EQ(folders.size(), 1u);
  struct stat folder {};
  ASSERT_EQ(stat(folders[0].c_str(), &folder), 0);
  EXPECT_EQ(folder.st_uid, 0u);
  // The mask takes in the setuid, setgid and sticky bits as well, so 0700 here means that none of
  // them is set.
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  struct stat download {};
  ASSERT_EQ(stat(Download().c_str(), &download), 0);
  // The service account's download was handed over to root before it was copied, which leaves its
  // former owner unable to open it anew.
  EXPECT_EQ(download.st_uid, 0u);
  EXPECT_EQ(download.st_mode & 07777, 0600u);
  // tar's list and install.sh's output, appended.
  for (int i = 0; i < 500 && qentest::ReadFile(kLog).find("installing") == std::string::npos; ++i) {
    // The log can trail the installed file, so its last line gets a wait of its own, at most 500
    // times 10 ms, or five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(qentest::ReadFile(kLog), "install.sh\ninstall.sh installing 24.4.0.0\n");

  // What the package's own scripts leave behind, then the next start.
  qentest::WriteFile(std::string(kExtras) + "/agentupgrade.pp", "");
  // The record reads "old:new". The start counts as a success only because the Version stored next
  // equals the second half.
  Data("UpgradeStatus", "24.3.0.5:24.4.0.0");
  Data("Version", "24.4.0.0");
  const datainterface::testing::LogCapture log;
  finalizeUpgrade();
  EXPECT_EQ(Stored("UpgradeStatus"), "successful");
  EXPECT_THAT(Events(), ElementsAre(Event{1227, "Successfully upgraded Corvane Duvo from 24.3.0.5 to 24.4.0.0"}));
  EXPECT_TRUE(log.Has("I Successfully upgraded Corvane Duvo from 24.3.0.5 to 24.4.0.0"));
  EXPECT_FALSE(fs::exists(Download()));
  EXPECT_FALSE(fs::exists(std::string(kExtras) + "/agentupgrade.pp"));
  EXPECT_THAT(WorkFolders(), IsEmpty());
}

// The service account owns the download folder: what it puts there after the download, or
// writes through a descriptor it opened while the file was its own, is never installed.
TEST_F(Upgrade, APackageSwappedAfterTheDownloadIsNeverInstalled) {
  // The two packages differ only in the version their install.sh writes, so the content of the
  // installed file tells which one ran.
  const std::string genuine = TgzPackage("24.4.0.0");
  const std::string forged = TgzPackage("6.6.6.6");
  gateway.Offer({.status = 200, .package = genuine, .version = "24.4.0.0"});
  const auto swap = [&] {
    // Replacing the file works even after root has taken it over: a rename needs write permission
    // on the folder, which the service account owns, and not on the file it replaces.
    const std::string path = Download();
    EXPECT_TRUE(qentest::AsServiceAccount([&] {
      const std::string planted = std::string(kExtras) + "/planted";
      FILE* file = std::fopen(planted.c_str(), "w");
      const bool written = file != nullptr && std::fwrite(forged.data(), 1, forged.size(), file) == forged.size();
      // fclose belongs to the check because buffered bytes may reach the file only then. The
      // rename stays within one folder, so the name switches from the old file to the complete new
      // one in a single step.
      return file != nullptr && std::fclose(file) == 0 && written && std::rename(planted.c_str(), path.c_str()) == 0;
    }));
  };

  // Swapped before the check reads it: the forged bytes fail the hash.
  Upgrader early;
  early.tool = std::make_unique<RecordingTool>(scripts);
  // The swap runs once the download has finished and before the check reads the file, so the copy
  // is taken from the forged bytes and their hash does not match the header.
  early.fetcher = std::make_unique<DownloadThen>(
      Server().URL("/devicesgateway/devices/U-1/mdm/duvo-app?package_id=x&current_duvo_version=1"), swap);
  EXPECT_EQ(early.CheckForUpgrades().Text(), "CheckForUpgrades: file hash verification failed, aborting upgrade");
  EXPECT_THAT(scripts, IsEmpty());

  // Written through an old descriptor and swapped after the check: the script still installs
  // the bytes that were checked.
  int held = -1;
  Upgrader late;
  // The descriptor is opened while the file is still as the download left it. Permissions are
  // checked at open, so the later change of owner and mode does not revoke it.
  late.fetcher = std::make_unique<DownloadThen>(
      Server().URL("/devicesgateway/devices/U-1/mdm/duvo-app?package_id=x&current_duvo_version=1"),
      [&] { held = open(Download().c_str(), O_WRONLY | O_CLOEXEC); });
  late.tool = std::make_unique<RecordingTool>(scripts, errorutil::Error(), [&] {
    // Overwrites the original file from its first byte through the old descriptor, then replaces
    // the name as well. By this time the checked bytes are in the work folder, which neither route
    // reaches.
    EXPECT_EQ(pwrite(held, forged.data(), forged.size(), 0), static_cast<ssize_t>(forged.size()));
    swap();
  });
  ASSERT_FALSE(late.CheckForUpgrades());
  close(held);
  ASSERT_EQ(scripts.size(), 1u);
  // Apply, unlike the detached start, gives back the script's exit status, so the installed file
  // can be read right after it without polling.
  auto [status, err] = core::NativeConfigTool().Apply(scripts.back(), "");
  EXPECT_EQ(status, 0) << err.Text();
  EXPECT_EQ(qentest::ReadFile(std::string(kHome) + "/installed"), "24.4.0.0");
}

// The deb script as rendered, run against a recording dpkg: its arguments, its output in the
// log, its failure, and a link planted in the log's place, which is never followed.
TEST_F(Upgrade, TheDebScriptRunsTheRecordingPackageTool) {
  datainterface::testing::RecordingProgram dpkg("dpkg");
  // Must be in place before the script is rendered, because the check looks up the package tool
  // then and writes its path into the script.
  const datainterface::testing::PathPrefix path(dpkg.Folder());
  const std::string script = RenderedScript("deb", "deb bytes");
  const auto folders = WorkFolders();
  ASSERT_EQ(folders.size(), 1u);
  // The copy in the work folder keeps the download's name. The arguments checked below must show
  // this path and not the one in the service account's folder.
  const std::string copy = folders[0] + "/com.skelmar.linux.agent.x86_64.deb";
  EXPECT_EQ(qentest::ReadFile(copy), "deb bytes");

  dpkg.Answer("Unpacking qen-duvo (24.4.0.0)\n");
  EXPECT_EQ(core::NativeConfigTool().Apply(script, "").value, 0);
  EXPECT_EQ(dpkg.Args(), "--refuse-downgrade\n-i\n" + copy + "\n");
  EXPECT_EQ(qentest::ReadFile(kLog), "Unpacking qen-duvo (24.4.0.0)\n");

  // The tool fails with 2 while the script ends with 1: callers learn that the install failed, and
  // the tool's own words are in the log.
  dpkg.Answer("dpkg: error processing archive\n", 2);
  EXPECT_EQ(core::NativeConfigTool().Apply(script, "").value, 1);
  // The first run's line is still there, so the script appends to the log and never empties it.
  EXPECT_EQ(qentest::ReadFile(kLog), "Unpacking qen-duvo (24.4.0.0)\ndpkg: error processing archive\n");

  const std::string target = "/etc/qen-upgrade-target";
  qentest::WriteFile(target, "root's own\n");
  // The log has to go first, as symlink fails when the name already exists.
  fs::remove(kLog);
  ASSERT_TRUE(qentest::AsServiceAccount([&] { return symlink(target.c_str(), kLog) == 0; }));
  dpkg.Answer("Unpacking qen-duvo (24.4.0.0)\n");
  // The install still succeeds although its log cannot be written through the link.
  EXPECT_EQ(core::NativeConfigTool().Apply(script, "").value, 0);
  EXPECT_EQ(qentest::ReadFile(target), "root's own\n");
  // The recorder adds up the arguments of all the runs, hence three repeats: the success, the
  // failure and the run with the link.
  EXPECT_THAT(dpkg.Args(), MatchesRegex("(--refuse-downgrade\n-i\n[^\n]+\n){3}"));
}

TEST_F(Upgrade, TheRpmScriptUpgradesWithTheRecordingPackageTool) {
  datainterface::testing::RecordingProgram rpm("rpm");
  const datainterface::testing::PathPrefix path(rpm.Folder());
  EXPECT_EQ(core::NativeConfigTool().Apply(RenderedScript("rpm", "rpm bytes"), "").value, 0);
  // The work folder exists only because the line above rendered the script, so the two cannot
  // change places. at() throws if it is missing, where an index would be undefined.
  EXPECT_EQ(rpm.Args(), "-Uvh\n" + WorkFolders().at(0) + "/com.skelmar.linux.agent.x86_64.rpm\n");
}

// Sets up less than Upgrade does, because the finalisation fetches nothing: it needs the package
// id's parts, a place for events and the extras folder.
class Finalize : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Data("Model", "x86_64");
    Data("Installer", "deb");
    HandlePost(kEventLogPath, [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    fs::create_directories("/var/opt/obrinth");
    ASSERT_TRUE(qentest::MakeServiceAccountFolder(kExtras));
  }
};

TEST_F(Finalize, OnlyTheNewVersionRunningCountsAsSuccessAndAPendingRecordIsCleanedUpAfter) {
  const std::string package = std::string(kExtras) + "/com.skelmar.linux.agent.x86_64.deb";
  // With "24.02:24.03" stored, 24.03 running turns the record into "successful" and sends the
  // event. If 24.02 still runs, the record stays and no event goes out, but the leftovers are
  // removed all the same. A record without a colon is treated likewise. With "successful" or no
  // record nothing is pending, so the files stay.
  const struct {
    const char* status;  // null: none stored
    const char* installed;
    const char* after;
    bool event;
    bool cleaned;
  } cases[] = {
      {"24.02:24.03", "24.03", "successful", true, true},
      {"24.02:24.03", "24.02", "24.02:24.03", false, true},
      {"24.02", "24.02", "24.02", false, true},
      {"successful", "24.03", "successful", false, false},
      {nullptr, "24.03", nullptr, false, false},
  };
  for (const auto& c : cases) {
    const std::string label = c.status != nullptr ? c.status : "none";
    SetUp();
    const datainterface::testing::LogCapture log;
    Data("Version", c.installed);
    if (c.status != nullptr) Data("UpgradeStatus", c.status);
    qentest::WriteFile(package, "deb");
    // The folder is given content so that only a recursive removal can pass.
    fs::create_directories(std::string(kHome) + "/agentupgrade.a1B2c3/inner");
    // Counted after SetUp and compared as a difference, so requests from earlier cases do not
    // matter.
    const size_t eventsBefore = Server().Requests().size();

    finalizeUpgrade();
    EXPECT_EQ(Stored("UpgradeStatus"), c.after != nullptr ? c.after : "(none)") << label;
    EXPECT_EQ(Server().Requests().size() - eventsBefore, c.event ? 1u : 0u) << label;
    // Guards the look at the last request, which in the other cases would belong to an earlier one
    // or not exist.
    if (c.event) {
      EXPECT_THAT(Server().Requests().back().body, HasSubstr("Successfully upgraded Corvane Duvo from 24.02 to 24.03"));
    }
    EXPECT_EQ(!fs::exists(package), c.cleaned) << label;
    EXPECT_EQ(!fs::exists(std::string(kHome) + "/agentupgrade.a1B2c3"), c.cleaned) << label;
    // The manifest was never there: its absence is only logged.
    EXPECT_EQ(log.Has("E cleanupAfterUpgrade: remove /var/opt/obrinth/qen-duvo/agentupgrade.pp: No such file"),
              c.cleaned)
        << log.Text();
  }
}

TEST_F(Finalize, AFolderThatResolvedEmptyRemovesNothing) {
  Data("Version", "24.03");
  Data("UpgradeStatus", "24.02:24.03");
  NameOnlyTheDataFolder();
  const qentest::TempDir workingFolder;
  // These are the names the cleanup would go for if it joined them to an empty folder: the
  // manifest, the package and a work folder with a file in it.
  for (const char* name : {"agentupgrade.pp", "com.skelmar.linux.agent.x86_64.deb", "agentupgrade.a1B2c3/inner"}) {
    // The last name needs its agentupgrade.a1B2c3 folder first; for the other two the parent is
    // the working folder itself.
    fs::create_directories(fs::path(workingFolder / name).parent_path());
    qentest::WriteFile(workingFolder / name, "kept");
  }
  const fs::path before = fs::current_path();
  fs::current_path(workingFolder.Path());
  const datainterface::testing::LogCapture log;
  finalizeUpgrade();
  fs::current_path(before);
  // The outcome is recorded even though the cleanup could not resolve its folders, so the next
  // start does not take the upgrade for a pending one.
  EXPECT_EQ(Stored("UpgradeStatus"), "successful");
  for (const char* name : {"agentupgrade.pp", "com.skelmar.linux.agent.x86_64.deb", "agentupgrade.a1B2c3/inner"}) {
    // The paths are absolute, so the checks hold although the working folder has been changed
    // back.
    EXPECT_TRUE(fs::exists(workingFolder / name)) << name;
  }
  EXPECT_TRUE(log.Has("E cleanupAfterUpgrade: ")) << log.Text();
}

}  // namespace
}  // namespace upgrader
