// The app manager inside the sandbox: installers downloaded from the server stand-in over
// HTTPS and plain HTTP, a small .deb installed, upgraded and removed by the real apt-get and
// dpkg, the service account's tricks in its download folder, and the operations at unenrolment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/processutil/privileges.h"
#include "commonUtils/processutil/process.h"
#include "datainterface/packages.h"
#include "datainterface/storedlists.h"
#include "qenDuvoAgent/agent/jobs.h"
#include "qenDuvoAgent/application/application.h"
#include "qenDuvoAgent/application/state.h"
#include "tests/mgmtserver/installers.h"
#include "tests/mgmtserver/upgradegateway.h"
#include "tests/support/debian_packages.h"
#include "tests/support/enrolled_device.h"
#include "tests/support/service_account.h"

namespace application {
namespace {

namespace fs = std::filesystem;
using databaseutil::DBTable;
using databaseutil::ManagedAppInfo;

constexpr char kCache[] = "/opt/obrinth/qen-duvo/data/Cache";
// Downloads land here as the identifier plus ".deb". The folder belongs to the service account,
// which is why later tests can let that account change its entries.
constexpr char kApps[] = "/opt/obrinth/qen-duvo/data/Cache/Apps";
// A record is kept here as the identifier plus ".json" once an install or upgrade ends without
// error.
constexpr char kMetadata[] = "/opt/obrinth/qen-duvo/data/ManagedApps/Installed";
constexpr char kExtras[] = "/var/opt/obrinth/qen-duvo";
constexpr char kPackage[] = "qenapps-hello";

// Upper case is the form the agent accepts: the same digits in lower case are refused as a
// mismatch, which one of the cases below checks.
std::string UpperHash(const std::string& data) {
  std::string hash = mgmtserver::Sha256Hex(data);
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return std::toupper(c); });
  return hash;
}

// Builds a record that would install if its URL and hash are good, so a test changes just the part
// it is about. Version "2.0" also gives the version identifier "v-2.0", which lets a row
// comparison notice either one being stale.
AppMetaData Record(const std::string& id, std::string_view action, const std::string& url, const std::string& hash,
                   const std::string& version = "1.0") {
  AppMetaData record;
  record.ActionType = action;
  record.Status = {"PENDING", ""};
  AppInfo& app = record.App;
  app.AppIdentifier = id;
  app.AppSourceType = "Internal";
  app.Name = "Hello " + id;
  app.PackageIdentifier = kPackage;
  app.Version = version;
  app.VersionIdentifier = "v-" + version;
  app.InternalVersion = "7";
  app.FileHash = hash;
  app.Deployment.Extended = {true, true};
  app.DistributionContents = {{{}, "LinuxDeb", "hello.deb", 1000, {{"blob-1", url, "Blob"}}}};
  return record;
}

// The record with a server package name that the tools would read as an option.
AppMetaData Hostile(AppMetaData record) {
  record.App.PackageIdentifier = "-oDPkg::Pre-Invoke::=id";
  return record;
}

// A back end that installs nothing: it notes what it was given, with the bytes found there.
class RecordingBackEnd : public IPackageManager {
 public:
  // The bytes are taken during the install, because the agent's copy of the installer is gone once
  // Process returns.
  struct Installed {
    std::string path;
    std::string content;
  };
  // Runs before the bytes are read, so whatever a test changes here would show up in `content`.
  std::function<void(const std::string& path)> onInstall;
  // The one package whose removal fails; left empty, it matches no package name.
  std::string failRemoveOf;
  std::vector<Installed> installed;
  std::vector<std::string> removed;

  errorutil::Error Install(const std::vector<std::string>& paths) override {
    if (onInstall) onInstall(paths.front());
    installed.push_back({paths.front(), qentest::ReadFile(paths.front())});
    return {};
  }
  errorutil::Error Remove(const std::vector<std::string>& names) override {
    if (names.front() == failRemoveOf) return errorutil::Error("remove refused");
    removed.push_back(names.front());
    return {};
  }
  errorutil::Error Update() override { return {}; }
};

// Gives each test an enrolled device with empty app tables and one set of installers on two
// servers, HTTPS and plain HTTP. Tests either run the real package tools or take a manager from
// Recording, and read the outcome back from the rows, the record files and the installed packages.
class Apps : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    // A skip or fatal failure in the base only leaves the base's SetUp, so it has to be checked
    // again before its server is used.
    if (IsSkipped() || HasFatalFailure()) return;
    installers_.Serve(Server(), kSigningKey);
    plain_ = std::make_unique<mgmtserver::Server>(mgmtserver::ServerOptions{.tls = false});
    installers_.Serve(*plain_, kSigningKey);
    // Rows and records of an earlier test would change what this one finds. The records' folder is
    // not made again here, so a test that plants a file in it creates the folder itself.
    ASSERT_FALSE(Handle(DBTable::ManagedApps)->Remove());
    ASSERT_FALSE(Handle(DBTable::TaskHistory)->Remove());
    fs::remove_all("/opt/obrinth/qen-duvo/data/ManagedApps");
    ASSERT_TRUE(qentest::MakeServiceAccountFolder(kCache));
    ASSERT_TRUE(qentest::MakeServiceAccountFolder(kApps));
    fs::create_directories("/var/opt/obrinth");
    ASSERT_TRUE(qentest::MakeServiceAccountFolder(kExtras));
    qentest::KeepAptOffline();
  }

  // The installer at its source URL on the HTTPS server, or on the plain one.
  std::string Offer(const std::string& path, const std::string& content, bool https = true, int status = 200) {
    // Both servers give out the same installers, so the choice of URL changes the transport and
    // nothing else. A status such as 404 or 206 is sent in place of 200.
    installers_.Put(path, content, status);
    return https ? Server().URL(path) : "http://127.0.0.1:" + std::to_string(plain_->Port()) + path;
  }

  // A failed read is not reported here, so a test that expects no row reads the table itself and
  // looks at the error.
  static ManagedAppInfo Row(const std::string& appID) {
    return databaseutil::ReadAs<ManagedAppInfo>(*Handle(DBTable::ManagedApps), appID).value;
  }
  static void StoreRow(const ManagedAppInfo& row) { ASSERT_FALSE(Handle(DBTable::ManagedApps)->Insert(row)); }

  // Empty for a package that is not installed, so one comparison covers both the version and the
  // absence.
  static std::string InstalledVersion(const std::string& name) {
    return datainterface::IsAppIDExist(name) ? datainterface::GetPackageInfo(name).version : "";
  }

  // A manager on this Debian host whose back end notes instead of installing.
  std::unique_ptr<AppManager> Recording() {
    auto manager = std::make_unique<AppManager>();
    auto backEnd = std::make_unique<RecordingBackEnd>();
    // Taken before the manager becomes the owner. The pointer is good only while that manager
    // lives, and the next call replaces it.
    backEnd_ = backEnd.get();
    // Set before the first use, because Initialize fills only what is still empty. The store is
    // left empty, so the rows go to the real ManagedApps table.
    manager->State().family = "debian";
    manager->State().pkgManager = std::move(backEnd);
    return manager;
  }

  mgmtserver::InstallerFiles installers_;
  std::unique_ptr<mgmtserver::Server> plain_;
  RecordingBackEnd* backEnd_ = nullptr;
  // The install lock that every Process call of a test shares.
  std::mutex lock_;
};

// Takes one app through its whole life with the real tools. The steps build on each other: the
// upgrade needs the installed 1.0, the refused downgrade needs 2.0 in place, and the removal needs
// the row they leave behind.
TEST_F(Apps, ARealPackageIsInstalledUpgradedAndRemovedThroughApt) {
  const std::string v1 = qentest::BuildDeb(kPackage, "1.0");
  const std::string v2 = qentest::BuildDeb(kPackage, "2.0");
  AppManager manager;

  const AppMetaData install = Record("app-1", kActionInstall, Offer("/blobs/hello-1", v1), UpperHash(v1));
  ASSERT_FALSE(manager.Process(install, lock_));
  EXPECT_EQ(InstalledVersion(kPackage), "1.0");
  // The package's own file shows that its content was unpacked, not just that dpkg lists the name.
  EXPECT_EQ(qentest::ReadFile("/opt/qenapps-test/qenapps-hello"), "1.0\n");
  ManagedAppInfo row = Row("app-1");
  EXPECT_EQ(row.Status, "Managed");
  // The package name is stored beside the server's identifier, and a later removal prefers it.
  EXPECT_EQ(row.VarData, R"({"ParsedPackageID":"qenapps-hello"})");
  EXPECT_EQ(row.Version, "1.0");
  EXPECT_TRUE(fs::is_empty(kApps)) << "the installer is removed";
  const std::string metadata = std::string(kMetadata) + "/app-1.json";
  EXPECT_EQ(fs::status(metadata).permissions() & fs::perms::all, fs::perms(0644));
  // The kept file must decode to the very record that was processed, since enforcement replays the
  // app from it.
  EXPECT_EQ(DecodeAppMetaData(qentest::ReadFile(metadata)).value, install);
  const auto requests = Server().Requests();
  // Must hold before `back()` is called, which is undefined on an empty list.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(mgmtserver::CheckSignature(requests.back(), kSigningKey), "") << "the download is signed";

  const AppMetaData upgrade = Record("app-1", kActionUpgrade, Offer("/blobs/hello-2", v2), UpperHash(v2), "2.0");
  ASSERT_FALSE(manager.Process(upgrade, lock_));
  EXPECT_EQ(InstalledVersion(kPackage), "2.0");
  row = Row("app-1");
  EXPECT_EQ(row.Status, "Managed");
  EXPECT_EQ(row.Version, "2.0") << "a successful upgrade stores what is installed now";
  EXPECT_EQ(DecodeAppMetaData(qentest::ReadFile(metadata)).value.ActionType, "UPGRADE");

  // An older installer offered as an upgrade: refused, nothing installed, only the status
  // written.
  const AppMetaData older = Record("app-1", kActionUpgrade, Offer("/blobs/hello-1", v1), UpperHash(v1), "1.0");
  // Being passed over is no error: the 1.0 offered against the installed 2.0 shows only in the
  // status.
  ASSERT_FALSE(manager.Process(older, lock_));
  EXPECT_EQ(InstalledVersion(kPackage), "2.0");
  // `row` was read after the upgrade, so comparing it whole also proves that its version stays 2.0
  // and does not become the offered 1.0.
  row.Status = "UserInstalledApp";
  EXPECT_EQ(Row("app-1"), row);

  // A removal carries only the action and the identifier; the package to remove has to come from
  // the stored row.
  AppMetaData remove;
  remove.ActionType = kActionRemove;
  remove.App.AppIdentifier = "app-1";
  ASSERT_FALSE(manager.Process(remove, lock_));
  EXPECT_EQ(InstalledVersion(kPackage), "");
  row.Status = "MDMRemoved";
  EXPECT_EQ(Row("app-1"), row) << "only the status changes";
  EXPECT_FALSE(fs::exists(metadata));
}

// A hash that is given must match on either transport. Without one, HTTPS is enough and plain HTTP
// is refused. Each refusal must leave the back end untouched, the status saying which stage
// failed, and no kept record.
TEST_F(Apps, AnInstallerThatIsNotVouchedForIsNeverInstalled) {
  const std::string deb = qentest::BuildDeb(kPackage, "1.0");
  const std::string hash = UpperHash(deb);
  // The right digits in the wrong case: only the spelling differs from the accepted hash.
  std::string lower = hash;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr char kHashFailure[] = "AppManager.Process: AppManager.install: file hash verification failure";
  const struct {
    const char* label;
    AppMetaData record;
    std::string error;
    std::string status;
  } cases[] = {
      {"hash mismatch", Record("a1", kActionInstall, Offer("/blobs/a", deb), UpperHash("other")), kHashFailure,
       "DownloadFailed"},
      {"lower-case hash", Record("a2", kActionInstall, Offer("/blobs/a", deb), lower), kHashFailure, "DownloadFailed"},
      {"plain http without hash", Record("a3", kActionInstall, Offer("/blobs/a", deb, false), ""), kHashFailure,
       "DownloadFailed"},
      {"not found", Record("a4", kActionInstall, Offer("/blobs/gone", deb, true, 404), hash),
       "AppManager.Process: downloadApp: status code: 404", "DownloadFailed"},
      {"partial content", Record("a5", kActionInstall, Offer("/blobs/part", deb, true, 206), hash),
       "AppManager.Process: downloadApp: status code: 206", "DownloadFailed"},
      {"name that is not plain",
       Hostile(Record("a8", kActionInstall, Offer("/blobs/junk", "not a deb"), UpperHash("not a deb"))),
       "AppManager.Process: AppManager.install: invalid package name \"-oDPkg::Pre-Invoke::=id\"", "Failed"},
      {"plain http with hash", Record("a6", kActionInstall, Offer("/blobs/a", deb, false), hash), "", "Managed"},
      {"https without hash", Record("a7", kActionInstall, Offer("/blobs/a", deb), ""), "", "Managed"},
  };
  // Each case gets its own manager, so the back end's list counts that case alone. The identifiers
  // differ as well, which keeps the rows and files apart.
  for (const auto& c : cases) {
    const auto manager = Recording();
    const errorutil::Error err = manager->Process(c.record, lock_);
    EXPECT_EQ(err ? err.Text() : "", c.error) << c.label;
    // Failed cases are compared in full too: the row holds everything the record says, and only
    // the status and the empty VarData tell it from a success.
    ManagedAppInfo expected{c.record.App.AppIdentifier,
                            c.record.App.PackageIdentifier,
                            c.record.App.Name,
                            "1.0",
                            "v-1.0",
                            "Internal",
                            "7",
                            c.status,
                            true,
                            true,
                            ""};
    // The parsed name enters the row only when the install succeeded; the failed cases leave it
    // empty.
    if (c.status == "Managed") expected.VarData = R"({"ParsedPackageID":"qenapps-hello"})";
    EXPECT_EQ(Row(c.record.App.AppIdentifier), expected) << c.label;
    EXPECT_EQ(backEnd_->installed.size(), c.status == "Managed" ? 1u : 0u) << c.label;
    if (c.status == "Managed") {
      // Reached only when the count above should be 1. The bytes must be the served ones, also
      // where no hash was given to compare them with.
      EXPECT_EQ(backEnd_->installed[0].content, deb) << c.label;
    }
    EXPECT_EQ(fs::exists(std::string(kMetadata) + "/" + c.record.App.AppIdentifier + ".json"), c.error.empty())
        << c.label;
    // Only a file written for a status other than 200 stays, until the app's next download.
    EXPECT_EQ(fs::exists(std::string(kApps) + "/" + c.record.App.AppIdentifier + ".deb"),
              c.label == std::string("partial content"))
        << c.label;
  }
}

// The bytes checked are the bytes installed, whatever the service account does to its folder.
TEST_F(Apps, TheInstallerIsCheckedAndInstalledFromRootsOwnCopy) {
  // Two ways of changing the installer are tried after the check and before the install: writing
  // through an old descriptor, and replacing the folder's entry. Neither may reach the bytes the
  // back end reads.
  const std::string deb = qentest::BuildDeb(kPackage, "1.0");
  const std::string downloaded = std::string(kApps) + "/app-s.deb";
  const auto manager = Recording();
  // A descriptor opened while the file was still the account's, as the account may keep one.
  int kept = -1;
  // Does the real signed download and then opens the file, so the rest of Process runs as usual
  // with a descriptor left open behind it.
  manager->State().download = [&](const std::string& url, const std::string& destination, auto& responses,
                                  auto& errors) {
    httputil::RequestHandler handler;
    handler.RawURL = url;
    handler.EnableHMAC = true;
    handler.Download(destination, responses, errors);
    // Access is checked when a file is opened, so this descriptor can still write after the file's
    // owner or mode has changed or its name is gone.
    kept = open(destination.c_str(), O_WRONLY | O_CLOEXEC);
  };
  backEnd_->onInstall = [&](const std::string& path) {
    // Without an open descriptor the write below would change nothing and the test would prove
    // nothing.
    ASSERT_GE(kept, 0);
    // Overwrites the first four bytes of the downloaded file itself. If the agent had merely moved
    // or relinked that file, the install would now read "EVIL".
    ASSERT_EQ(pwrite(kept, "EVIL", 4, 0), 4);
    // The account swaps its folder's entry for a file of its own.
    EXPECT_TRUE(qentest::AsServiceAccount([&]() -> bool {
      // Moving the old entry away first lets O_EXCL create a new file under the same name. An
      // install that opened the download path again would get this one.
      if (rename(downloaded.c_str(), (downloaded + ".old").c_str()) != 0) return false;
      const int fd = open(downloaded.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      return fd >= 0 && write(fd, "EVIL", 4) == 4;
    }));
    struct stat folder {};
    // The folder that holds the copy must be root's with mode 0700, so the account can neither
    // enter it nor swap entries in it.
    ASSERT_EQ(stat(fs::path(path).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // A result of 0 would mean that the path starts with the account's download folder; the copy
    // has to lie elsewhere.
    EXPECT_NE(path.rfind(kApps, 0), 0u);
  };
  ASSERT_FALSE(manager->Process(Record("app-s", kActionInstall, Offer("/blobs/s", deb), UpperHash(deb)), lock_));
  close(kept);
  ASSERT_EQ(backEnd_->installed.size(), 1u);
  // Both changes were made before the back end read the file, so equal bytes show that neither got
  // through.
  EXPECT_EQ(backEnd_->installed[0].content, deb);
  EXPECT_FALSE(fs::exists(fs::path(backEnd_->installed[0].path).parent_path())) << "the copy goes with the install";
}

// The service account puts a link to a foreign file where the installer should be. The agent must
// refuse it and leave the file behind the link as it was.
TEST_F(Apps, ALinkPlantedForTheInstallerIsNeverFollowed) {
  const std::string deb = qentest::BuildDeb(kPackage, "1.0");
  qentest::WriteFile("/etc/qenapps-secret", "secret");
  // An owner and a mode that the agent would not set by itself, so a chown or chmod that went
  // through the link would show in the checks at the end.
  ASSERT_EQ(chown("/etc/qenapps-secret", 1234, 1234), 0);
  ASSERT_EQ(chmod("/etc/qenapps-secret", 0640), 0);
  const auto manager = Recording();
  // Plants the link and reports a complete download with status 200, so the refusal has to come
  // from the check of the file and not from a download error.
  manager->State().download = [](const std::string&, const std::string& destination, auto& responses, auto& errors) {
    EXPECT_TRUE(qentest::AsServiceAccount([&] { return symlink("/etc/qenapps-secret", destination.c_str()) == 0; }));
    errors.Close();
    responses.Send({200, {}});
    responses.Close();
  };
  const errorutil::Error err =
      manager->Process(Record("app-l", kActionInstall, Offer("/blobs/l", deb), UpperHash(deb)), lock_);
  // The text "secret" would fail the hash as well, so this message alone does not show that the
  // link was left alone; the unchanged owner and mode below do.
  EXPECT_EQ(err.Text(), "AppManager.Process: AppManager.install: file hash verification failure");
  EXPECT_EQ(Row("app-l").Status, "DownloadFailed");
  EXPECT_TRUE(backEnd_->installed.empty());
  struct stat secret {};
  ASSERT_EQ(stat("/etc/qenapps-secret", &secret), 0);
  EXPECT_EQ(secret.st_mode & 07777, 0640u);
  EXPECT_EQ(secret.st_uid, 1234u);
}

// A status write changes the row only while it is as this action left it: another writer's
// change made meanwhile stands, and no column is written back from an earlier read.
TEST_F(Apps, AStatusWriteNeverUndoesAChangeMadeMeanwhile) {
  const std::string deb = qentest::BuildDeb(kPackage, "1.0");
  const auto manager = Recording();
  ManagedAppInfo meanwhile;
  // Runs in the middle of Process, after the row was saved and before the final status is written,
  // which is exactly where another writer could step in.
  backEnd_->onInstall = [&](const std::string&) {
    meanwhile = Row("app-c");
    // Changes the status, which the agent's own write would touch, and the name, which only a
    // write of the whole row would put back.
    meanwhile.Status = "MDMRemoval";
    meanwhile.Name = "renamed by another writer";
    ASSERT_FALSE(Handle(DBTable::ManagedApps)->Update(meanwhile));
  };
  // The install itself succeeds; the status write that no longer applies is not an error.
  ASSERT_FALSE(manager->Process(Record("app-c", kActionInstall, Offer("/blobs/c", deb), UpperHash(deb)), lock_));
  // With an unguarded write the status would read "Managed" here.
  EXPECT_EQ(Row("app-c"), meanwhile);
}

// The cases stop at different depths, and the row tells how far each came: none for a refusal
// before the save, "Unknown" when Install turns the app away, "DownloadFailed" when there is no
// source to load from.
TEST_F(Apps, ActionsRefusedOrPassedOverBeforeAnyDownload) {
  const struct {
    const char* label;
    std::string family;
    std::string id;
    std::string action;
    std::string sourceType;
    std::string fileType;
    std::string error;
    std::string status;  // of the row afterwards; empty: no row
  } cases[] = {
      {"lower-case action", "debian", "x1", "install", "Internal", "LinuxDeb",
       "AppManager.Process: invalid app action \"install\"", ""},
      {"not internal", "debian", "x2", "INSTALL", "Public", "LinuxDeb", "", "Unknown"},
      {"deb on rhel", "rhel", "x3", "INSTALL", "Internal", "LinuxDeb",
       "AppManager.Process: AppManager.install: unsupported file type on the platform: LinuxDeb", "Unknown"},
      {"unknown family", "arch", "x4", "INSTALL", "Internal", "LinuxDeb",
       "AppManager.Process: initialize: arch linux family is not supported", ""},
      {"dots and slash", "debian", "../x", "INSTALL", "Internal", "LinuxDeb",
       "AppManager.Process: invalid app identifier \"../x\"", ""},
      {"empty id", "debian", "", "INSTALL", "Internal", "LinuxDeb", "AppManager.Process: invalid app identifier \"\"",
       ""},
      {"blank in id", "debian", "a b", "INSTALL", "Internal", "LinuxDeb",
       "AppManager.Process: invalid app identifier \"a b\"", ""},
      {"control character in id", "debian", "a\x1b", "INSTALL", "Internal", "LinuxDeb",
       "AppManager.Process: invalid app identifier \"a\\x1b\"", ""},
      {"no source", "debian", "x5", "INSTALL", "Internal", "",
       "AppManager.Process: downloadApp: app download source info absent", "DownloadFailed"},
  };
  for (const auto& c : cases) {
    auto manager = Recording();
    // Replaces the "debian" that Recording set, which still works because Initialize has not run
    // yet. "arch" has no package manager and stops the action there.
    manager->State().family = c.family;
    // The address is not one of the test's servers, and no case is meant to get as far as using
    // it.
    AppMetaData record = Record(c.id, kActionInstall, "https://127.0.0.1:1/none", "");
    record.ActionType = c.action;
    record.App.AppSourceType = c.sourceType;
    // An empty file type stands for a record without any download entry.
    if (c.fileType.empty()) record.App.DistributionContents.clear();
    const errorutil::Error err = manager->Process(record, lock_);
    EXPECT_EQ(err ? err.Text() : "", c.error) << c.label;
    // Read directly so that a missing row, seen as an error, differs from a row with some status.
    auto [row, readErr] = databaseutil::ReadAs<ManagedAppInfo>(*Handle(DBTable::ManagedApps), c.id);
    EXPECT_EQ(readErr ? "" : row.Status, c.status) << c.label;
    // An app that is not internal is passed over without an error, so its record is kept although
    // nothing was installed.
    EXPECT_EQ(fs::exists(std::string(kMetadata) + "/" + c.id + ".json"), c.error.empty()) << c.label;
  }
  // Checked once after all cases: none of them may have sent a request to the HTTPS server.
  EXPECT_TRUE(Server().Requests().empty());
}

// Runs the scheduled job itself instead of calling the manager, so the whole chain is covered:
// noticing the missing package, replaying the kept record, downloading the installer again and
// recording the run.
TEST_F(Apps, APackageRemovedByHandComesBackAtTheNextEnforcementRun) {
  processutil::InitPrivileges();
  const std::string deb = qentest::BuildDeb(kPackage, "1.0");
  AppManager manager;
  ASSERT_FALSE(manager.Process(Record("app-d", kActionInstall, Offer("/blobs/d", deb), UpperHash(deb)), lock_));
  // Removes the package without the agent, so nothing updates the ManagedApps row; the job has to
  // find out from the installed packages.
  qentest::RunTool("dpkg", {"-r", kPackage});
  ASSERT_EQ(InstalledVersion(kPackage), "");

  const scheduler::ScheduleEntry entry{
      .SType = scheduler::Type::Minutes, .JobName = agent::kEnforceManagedAppsJob, .Minutes = 60};
  EXPECT_FALSE(agent::enforceManagedAppsInstallation(entry));
  // The installer is still offered at the URL in the kept record, which is what makes the replay
  // possible.
  EXPECT_EQ(InstalledVersion(kPackage), "1.0");
  EXPECT_EQ(Row("app-d").Status, "Managed");
  EXPECT_EQ(datainterface::GetTaskHistory(agent::kEnforceManagedAppsJob).value.LastStatus, 1);
}

// An empty table is an error, not a run without work. Afterwards three rows cover a missing
// record, an unreadable record and an app that is not under desired state.
TEST_F(Apps, EnforcementFailsOnAnEmptyTableAndCountsTheAppsItCouldNotReplay) {
  AppManager empty;
  EXPECT_EQ(empty.EnforceManagedApps().Text(),
            "AppManager.EnforceManagedApps: dbHandler.ReadAll: query did not return any value or value is null");

  // No record file is written for m1, so there is nothing to replay: the first of the two counted
  // failures.
  StoreRow({"m1", "p1", "One", "1", "v1", "Internal", "", "ManagedButUninstalled", false, true, ""});
  StoreRow({"m2", "p2", "Two", "1", "v1", "Internal", "", "ManagedButUninstalled", false, true, ""});
  // The second flag is off, which takes m3 out of enforcement and keeps the count at 2 rather than
  // 3.
  StoreRow({"m3", "p3", "Three", "1", "v1", "Internal", "", "ManagedButUninstalled", false, false, ""});
  fs::create_directories(kMetadata);
  // m2 has a record that does not decode. It counts as a failure of its own and does not end the
  // run.
  qentest::WriteFile(std::string(kMetadata) + "/m2.json", "{not json");
  AppManager manager;
  EXPECT_EQ(manager.EnforceManagedApps().Text(),
            "AppManager.EnforceManagedApps: reinstallApps: failed to install 2 apps");
  EXPECT_EQ(Row("m3").Status, "ManagedButUninstalled") << "not under desired state: left alone";
}

// The first removal is made to fail, so the test shows that the next app still gets its turn and
// that each row ends with its own result.
TEST_F(Apps, UnenrolmentRemovesFlaggedAppsOneAfterTheOtherAndKeepsTheirRows) {
  for (const char* name : {"qenapps-first", "qenapps-second"}) {
    const std::string deb = qentest::BuildDeb(name, "1.0");
    qentest::WriteFile(std::string("/tmp/") + name + ".deb", deb);
    // The packages are really installed, although the back end used below only notes the removals
    // it is asked for.
    qentest::RunTool("dpkg", {"-i", std::string("/tmp/") + name + ".deb"});
    fs::remove(std::string("/tmp/") + name + ".deb");
  }
  // The server's name and the parsed name differ on purpose: the removal can only fail as arranged
  // below if the parsed name, "qenapps-first", is the one used.
  const ManagedAppInfo first{"u1",
                             "server-first",
                             "First",
                             "1.0",
                             "v1",
                             "Internal",
                             "3",
                             "Managed",
                             true,
                             false,
                             R"({"ParsedPackageID":"qenapps-first"})"};
  // VarData is empty here, so the package identifier itself has to serve as the name to remove.
  const ManagedAppInfo second{"u2", "qenapps-second", "Second", "1.0", "v1", "Internal",
                              "3",  "Managed",        true,     false, ""};
  // Not flagged for removal, so neither its package nor its row may be touched.
  const ManagedAppInfo kept{"u3", "qenapps-kept", "Kept", "1.0", "v1", "Internal", "3", "Managed", false, false, ""};
  for (const auto& row : {first, second, kept}) StoreRow(row);
  fs::create_directories(kMetadata);
  qentest::WriteFile(std::string(kMetadata) + "/u1.json", "{}");

  const auto manager = Recording();
  backEnd_->failRemoveOf = "qenapps-first";
  // A single failed removal is not returned as an error; it shows only in that app's row.
  EXPECT_FALSE(manager->UninstallManagedApps());
  // One entry means that the refused first app did not stop the second, and that the unflagged
  // third was never asked for.
  EXPECT_EQ(backEnd_->removed, std::vector<std::string>{"qenapps-second"});
  ManagedAppInfo expected = first;
  expected.Status = "RemoveApplicationFailed";
  EXPECT_EQ(Row("u1"), expected);
  expected = second;
  expected.Status = "MDMRemoved";
  EXPECT_EQ(Row("u2"), expected);
  EXPECT_EQ(Row("u3"), kept);
  // The kept records go as a whole, even though one app could not be removed.
  EXPECT_FALSE(fs::exists(kMetadata));
}

// Seven rows go in and two names may come out. The script must also replace a link that the
// service account planted in its place, without writing to the file behind it.
TEST_F(Apps, TheRemovalScriptIsRootsOwnAndNamesOnlyPlainPackages) {
  const std::string script = std::string(kExtras) + "/removeManagedApps.sh";
  qentest::WriteFile("/etc/qenapps-target", "keep");
  // The account owns the folder, so it can put a link where the script is going to be written.
  ASSERT_TRUE(qentest::AsServiceAccount([&] { return symlink("/etc/qenapps-target", script.c_str()) == 0; }));
  StoreRow({"s1", "foo", "Foo", "1", "v", "Internal", "", "Managed", true, false, ""});
  // A removal that failed earlier is tried again by the script, under the parsed name "bar" and
  // not under the server's.
  StoreRow({"s2", "server-bar", "Bar", "1", "v", "Internal", "", "RemoveApplicationFailed", true, false,
            R"({"ParsedPackageID":"bar"})"});
  // This name and the next are flagged and managed like "foo"; only their form keeps them out, a
  // leading dash here, blanks and shell characters there.
  StoreRow({"s3", "-oDPkg::Pre-Invoke::=id", "Hostile", "1", "v", "Internal", "", "Managed", true, false, ""});
  StoreRow({"s4", "a b;$(id)", "Hostile", "1", "v", "Internal", "", "Managed", true, false, ""});
  // Flagged, but already removed, so the script has nothing to do for it.
  StoreRow({"s5", "gone", "Gone", "1", "v", "Internal", "", "MDMRemoved", true, false, ""});
  StoreRow({"s6", "stays", "Stays", "1", "v", "Internal", "", "Managed", false, false, ""});
  // VarData is present but lacks the parsed name. The package identifier is not used in its place,
  // so the app is left out.
  StoreRow({"s7", "nameless", "Nameless", "1", "v", "Internal", "", "Managed", true, false, R"({"Other":"x"})"});
  fs::create_directories(kMetadata);

  AppManager manager;
  manager.State().family = "debian";
  ASSERT_FALSE(manager.SetupManagedAppsUninstall());
  struct stat status {};
  // lstat looks at the entry itself; stat would follow a link that had been left there and report
  // on its target.
  ASSERT_EQ(lstat(script.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  const std::string text = qentest::ReadFile(script);
  // The line breaks on both sides make this match whole lines, so an additional name before or
  // after "foo bar" would fail.
  EXPECT_NE(text.find("\nPKG_MGR='dpkg'\nPKGS='foo bar'\n"), std::string::npos) << text;
  // The text behind the planted link is unchanged, so the link was replaced and not written
  // through.
  EXPECT_EQ(qentest::ReadFile("/etc/qenapps-target"), "keep");
  EXPECT_FALSE(fs::exists(kMetadata));
  // With -n the shell only parses the script, so its syntax is checked without removing anything.
  qentest::RunTool("sh", {"-n", script});

  // Nothing left to remove: no script.
  fs::remove(script);
  // Leaves one flagged app that is already removed. The old script was deleted just above, so a
  // file found afterwards could only come from this second call.
  ASSERT_FALSE(Handle(DBTable::ManagedApps)->Remove());
  StoreRow({"s5", "gone", "Gone", "1", "v", "Internal", "", "MDMRemoved", true, false, ""});
  ASSERT_FALSE(manager.SetupManagedAppsUninstall());
  EXPECT_FALSE(fs::exists(script));
}

}  // namespace
}  // namespace application
