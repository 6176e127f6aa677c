/*
 * Carries one app action through to its end and writes the app's row status at the stages it
 * reaches. An install runs in a fixed order: type check, download, staging, hash check, reading of
 * name and version, version gate, package manager. The record gathers what later steps need, first
 * the download path, then the parsed package id and version. The staged copy, not the download, is
 * what gets hashed, queried and installed. An uninstall starts from the stored row instead. Both
 * hold the install lock around the package manager's work, so a download does not keep other
 * actions waiting.
 */
#include <strings.h>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/text.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/syncutil/task.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/packages.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "qenDuvoAgent/application/application.h"
#include "qenDuvoAgent/application/installer.h"
#include "qenDuvoAgent/application/internal.h"
#include "qenDuvoAgent/application/version.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace application {
namespace {

constexpr std::string_view kInstall = "AppManager.install";

// A record without distribution contents gives an empty type, which passes the platform check;
// DownloadApp is the step that refuses such a record.
std::string FirstFileType(const AppInfo& app) {
  return app.DistributionContents.empty() ? std::string() : app.DistributionContents.front().FileType;
}

// Either the family or the default manager is enough for a match: family "suse" takes "LinuxRpm"
// whatever the default manager is. Types other than the two named, the empty one included, fit
// everywhere.
bool FileTypeFits(const AppManagerState& state, const std::string& type) {
  if (type == "LinuxDeb") return state.family == "debian" || state.defaultMgr == "dpkg";
  if (type == "LinuxRpm") {
    return state.family == "fedora" || state.family == "rhel" || state.family == "suse" || state.defaultMgr == "rpm";
  }
  return true;
}

// An unlisted type gives an empty extension, so the download path then ends in a bare dot. Install
// relies on that dot being there when it takes the suffix.
std::string Extension(const AppManagerState& state, const std::string& type) {
  if (type.empty() || type == "LinuxSupportedApp") return state.defaultMgr == "rpm" ? "rpm" : "deb";
  if (type == "LinuxDeb") return "deb";
  if (type == "LinuxRpm") return "rpm";
  return "";
}

// Removes the downloaded installer on every way out of an install.
class InstallerFile {
 public:
  explicit InstallerFile(std::string path) : path_(std::move(path)) {}
  ~InstallerFile() {
    // A destructor has no way to return the error, so a failed removal is logged and the install's
    // own result stands.
    if (auto err = sysutil::RemoveEntry(path_)) logger::E("AppManager.install: {}", err);
  }
  // A copy would remove the same path a second time, possibly while the first owner still needs
  // the file.
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

 private:
  std::string path_;
};

// Stands in when the state carries no download function. The outcome comes back through the two
// channels, not as a return value.
void DefaultDownload(const std::string& url, const std::string& destination,
                     syncutil::Channel<httputil::DownloadResponse>& responses,
                     syncutil::Channel<errorutil::Error>& errors) {
  httputil::RequestHandler handler;
  handler.RawURL = url;
  handler.ContentType = "application/octet-stream";
  handler.EnableHMAC = true;
  handler.WaitOnNetwork = true;
  handler.Download(destination, responses, errors);
}

errorutil::Result<int64_t> DownloadFile(const AppManagerState& state, const std::string& url, const std::string& path) {
  constexpr std::string_view kPrefix = "downloadFile";
  // Room for the one item, so the download never waits on this side.
  syncutil::Channel<httputil::DownloadResponse> responses(1);
  syncutil::Channel<errorutil::Error> errors(1);
  {
    // The chosen function is declared before the task because the task refers to it: leaving the
    // block destroys the task first, so the function outlives the download.
    const DownloadFunc& download = state.download ? state.download : DownloadFunc(DefaultDownload);
    auto [task, startErr] = syncutil::Spawn("downloadFile", [&] { download(url, path, responses, errors); });
    if (startErr) return {0, errorutil::Wrap(kPrefix, startErr)};
  }  // the download has ended: its queues hold what it delivered
  // The response is looked at first, so it wins if an error was delivered as well. Status 0 goes
  // with every error return.
  if (auto response = responses.Receive()) return {response->statusCode, {}};
  if (auto err = errors.Receive()) return {0, errorutil::Wrap(kPrefix, *err)};
  return {0, errorutil::Errorf(kPrefix, "got empty response")};
}

// Sets the record's appPath only after a 200 answer and a check that the file exists, so a set
// path means that this download delivered a file.
errorutil::Error DownloadApp(const AppManagerState& state, AppMetaData& record) {
  constexpr std::string_view kPrefix = "downloadApp";
  const AppInfo& app = record.App;
  // Calling front() on an empty vector is undefined. IsPlainHTTP makes the same accesses without a
  // check and depends on this one having run earlier in the install.
  if (app.DistributionContents.empty() || app.DistributionContents.front().Sources.empty()) {
    return errorutil::Errorf(kPrefix, "app download source info absent");
  }
  const std::string folder = datainterface::GetAppsDirectory();
  if (auto err = filesystemutil::CreateDirectory(folder, true, 0700)) return errorutil::Wrap(kPrefix, err);
  // Identifier "a1" with type "LinuxRpm" gives "a1.rpm" in the apps folder. The name is the same
  // for each download of the app, so a new one lands on the same path.
  const std::string path =
      errorutil::JoinPath({folder, app.AppIdentifier + "." + Extension(state, FirstFileType(app))});
  const std::string& url = app.DistributionContents.front().Sources.front().URL;
  auto [status, err] = DownloadFile(state, url, path);
  // Install creates its InstallerFile guard only after this function succeeds, so whatever a
  // broken download left behind has to be removed here.
  if (err) {
    if (auto removeErr = sysutil::RemoveEntry(path)) logger::E("downloadApp: {}", removeErr);
    return err;
  }
  // A file written for another status stays until the next download of the app replaces it.
  if (status != 200) return errorutil::Error(fmt::format("downloadApp: status code: {}", status));
  if (!filesystemutil::Exists(path)) return errorutil::Errorf(kPrefix, "installer file {} doesn't exist", path);
  record.appPath = path;
  return {};
}

bool IsPlainHTTP(const AppInfo& app) {
  const std::string& url = app.DistributionContents.front().Sources.front().URL;
  return url.size() >= 7 && strncasecmp(url.c_str(), "http://", 7) == 0;
}

// The missing hash is handled before the staging error, so without a hash this can return true
// although staging failed. The caller must therefore test the staging error itself before it uses
// the staged path.
bool VerifyFileHash(const AppInfo& app, const errorutil::Result<StagedInstaller>& staged) {
  if (app.FileHash.empty()) {
    // Over plain http nothing vouches for the bytes but the hash.
    if (IsPlainHTTP(app)) {
      logger::E("verifyFileHash: {}: no file hash for an installer over plain http", app.Name);
      return false;
    }
    logger::D("verifyFileHash: file hash not included");
    return true;
  }
  if (staged.err) {
    logger::E("verifyFileHash: {}", staged.err);
    return false;
  }
  // The comparison is exact, case included, so the server's hash has to be in the upper-case form
  // that staging produces.
  if (staged.value.hash == app.FileHash) return true;
  logger::E("verifyFileHash: {} file hash mismatch, local: {}, server: {}", app.Name, staged.value.hash, app.FileHash);
  return false;
}

// The version gate: true when the installer is to be installed.
bool ContinueAppInstallation(AppManagerState& state, AppAction& action, const std::string& id) {
  const AppInfo& app = action.record.App;
  // With no such package on the device there is no version to compare, and the install goes ahead.
  if (!datainterface::IsAppIDExist(id)) return true;
  auto [row, readErr] = GetManagedAppInfo(state, app.AppIdentifier);
  // A row that cannot be read counts as "not managed" and does not fail the action.
  if (readErr) {
    logger::D("AppManager.continueAppInstallation: {} is not a managed app, error: {}", app.Name, readErr);
  }
  const bool managed = !readErr && row.Status == status::kManaged;
  const std::string installed = datainterface::GetPackageInfo(id).version;
  const int cmp = state.defaultMgr == "rpm" ? CompareRpmVersions(app.parsedVersion, installed)
                                            : CompareDebianVersions(app.parsedVersion, installed);
  // Only a strictly newer version passes. With 2.0 installed and 2.0 offered the comparison gives
  // 0, and the install is rejected just as for an older one.
  if (cmp > 0) return true;
  if (!managed) {
    // A fresh install's row is this record's own: it keeps the package name read.
    if (action.record.ActionType == kActionInstall)
      WriteAppRow(action, status::kUserInstalledApp);
    else
      UpdateAppStatus(action, status::kUserInstalledApp);
  }
  logger::I("AppManager.continueAppInstallation: device has {}(id: {}) version {} installed, rejecting {}", app.Name,
            id, installed, app.parsedVersion);
  // Install answers a rejection with an empty error: declining an equal or older version is a
  // normal outcome.
  return false;
}

// A name given to the package tools; an empty one names nothing installed.
errorutil::Error CheckPackageName(const std::string& name) {
  // A name such as "--all" is refused here, because a package tool would read it as an option.
  if (name.empty() || IsPlainPackageName(name)) return {};
  return errorutil::Error("invalid package name " + errorutil::Quote(name));
}

}  // namespace

errorutil::Error Install(AppManagerState& state, AppAction& action, std::mutex& installLock) {
  AppMetaData& record = action.record;
  AppInfo& app = record.App;
  const std::string fileType = FirstFileType(app);
  // This comes before the source check, so an unfit type is an error for every source, and the
  // row's status is left as it was.
  if (!FileTypeFits(state, fileType))
    return errorutil::Errorf(kInstall, "unsupported file type on the platform: {}", fileType);
  // Other sources end here as a success, with nothing downloaded and no status written.
  if (app.AppSourceType != "Internal") return {};

  UpdateAppStatus(action, status::kDownloadInProgress);
  logger::D("AppManager.install: {} - download in progress", app.Name);
  if (auto err = DownloadApp(state, record)) {
    UpdateAppStatus(action, status::kDownloadFailed);
    return err;
  }
  if (record.appPath.empty()) return errorutil::Error("empty app path");
  // Declared before the staged copy and the lock, so on return it is destroyed last: the lock is
  // released and the staged folder removed before the download goes.
  const InstallerFile downloaded(record.appPath);

  // The suffix runs from the last dot: a path ending in "/a1.deb" gives ".deb" and the staged name
  // "a1.deb". The package tools thus see the usual extension on the copy.
  const std::string fileName = app.AppIdentifier + record.appPath.substr(record.appPath.rfind('.'));
  const auto staged = StageInstaller(record.appPath, fileName);
  if (!VerifyFileHash(app, staged)) {
    UpdateAppStatus(action, status::kDownloadFailed);
    return errorutil::Errorf(kInstall, "file hash verification failure");
  }
  if (staged.err) {  // no hash asked for, yet the file could not be taken
    UpdateAppStatus(action, status::kDownloadFailed);
    return errorutil::Wrap(kInstall, staged.err);
  }
  // The package tool is asked about the copy only after the hash check, so a file with a wrong
  // hash is never parsed.
  ReadInstallerFacts(state.defaultMgr, staged.value.path, state.queryRunner, app.parsedPackageID, app.parsedVersion);
  // The name read from the installer takes precedence; the record's own identifier serves when the
  // query gave none.
  const std::string id = app.parsedPackageID.empty() ? app.PackageIdentifier : app.parsedPackageID;
  if (auto err = CheckPackageName(id)) {
    UpdateAppStatus(action, status::kFailed);
    return errorutil::Wrap(kInstall, err);
  }
  if (!ContinueAppInstallation(state, action, id)) return {};

  UpdateAppStatus(action, record.ActionType == kActionUpgrade ? status::kUpdating : status::kInstalling);
  std::lock_guard lock(installLock);
  logger::D("AppManager.install: {} - install in progress", app.Name);
  // The path must be the staged one. Passing appPath would install a file other than the one that
  // was hashed.
  if (auto err = state.pkgManager->Install({staged.value.path})) {
    UpdateAppStatus(action, status::kFailed);
    return errorutil::Wrap(kInstall, err);
  }
  // The whole row is written here, not just its status, because the package id and version were
  // read after the action began.
  WriteAppRow(action, status::kManaged);
  return {};
}

errorutil::Error Uninstall(AppManagerState& state, AppAction& action, std::mutex& installLock) {
  constexpr std::string_view kPrefix = "AppManager.uninstall";
  auto [row, readErr] = GetManagedAppInfo(state, action.record.App.AppIdentifier);
  if (readErr) return errorutil::Wrap(kPrefix, readErr);
  // Status updates are guarded by the row held in the action, so the stored row has to be in place
  // before the first of them.
  action.row = std::move(row);
  UpdateAppStatus(action, status::kMDMRemoval);
  // The package to remove is named by the stored row, not by the incoming record.
  const std::string pkg = sampler::getPackageIDFromVarData(action.row);
  if (auto err = CheckPackageName(pkg)) {
    UpdateAppStatus(action, status::kRemoveApplicationFailed);
    return errorutil::Wrap(kPrefix, err);
  }

  // Taken before the presence check, so that no other action under this lock can add or remove the
  // package between the check and the removal.
  std::lock_guard lock(installLock);
  if (datainterface::IsAppIDExist(pkg)) {
    if (auto err = state.pkgManager->Remove({pkg})) {
      UpdateAppStatus(action, status::kRemoveApplicationFailed);
      return errorutil::Wrap(kPrefix, err);
    }
  } else {
    // A package that is already gone counts as removed: the status and the metadata file are
    // handled as after a real removal.
    logger::D("AppManager.uninstall: app {} [ID: {}] not present, skipping uninstall", action.record.App.Name, pkg);
  }
  UpdateAppStatus(action, status::kMDMRemoved);
  // Reached only once the package is gone; a failed removal returns earlier and keeps the metadata
  // file. An error here is logged and does not undo the success.
  if (auto err = sysutil::RemoveEntry(MetadataPath(action.record.App.AppIdentifier))) {
    logger::E("AppManager.uninstall: {}", err);
  }
  return {};
}

}  // namespace application
