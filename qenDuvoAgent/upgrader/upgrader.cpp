/*
 * Runs one upgrade attempt from start to end: it resolves the paths, builds the address of the
 * check, downloads the package, checks its version and hash, and starts the install. The steps
 * hand their results on through members, so their order matters: initialize fills InstallerPath
 * and currentVersion before the address and the download need them, and the download leaves
 * downloadedVersion and downloadHash for the validations that follow. A step that fails ends the
 * attempt and its error goes back to the caller, while the device events go out separately through
 * PublishUpgradeEvent.
 */
#include "qenDuvoAgent/upgrader/upgrader.h"

#include <fmt/format.h>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/httputil/url.h"
#include "commonUtils/syncutil/task.h"
#include "commonUtils/sysutil/safe_path.h"
#include "databaseutil/handle.h"
#include "datainterface/agentsettings.h"
#include "datainterface/genericdata.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/core/native_config_tool.h"
#include "qenDuvoAgent/upgrader/steps.h"

namespace upgrader {
namespace {

constexpr std::string_view kDownloadFailure = "Failure in downloading Corvane Duvo upgrade package. Error: {}";
constexpr std::string_view kInstallFailure = "Failure in installing downloaded Corvane Duvo Upgrade package. Error: {}";

// The gateway's request handler as the downloader.
class GatewayDownloader final : public downloader {
 public:
  explicit GatewayDownloader(httputil::RequestHandler handler) : handler_(std::move(handler)) {}
  void Download(const std::string& destination, syncutil::Channel<httputil::DownloadResponse>& responses,
                syncutil::Channel<errorutil::Error>& errors) override {
    handler_.Download(destination, responses, errors);
  }

 private:
  httputil::RequestHandler handler_;
};

// Keeps only the error: the handle goes out of scope on return, so this proves that a table opens
// and initializes and hands nothing out.
errorutil::Error OpenHandle(databaseutil::DBTable table) {
  auto [handle, err] = databaseutil::NewDBHandle(table);
  return err ? err : handle->Initialize();
}

}  // namespace

errorutil::Error Upgrader::CheckForUpgrades() {
  const logger::Trace trace("CheckForUpgrades");
  return errorutil::Wrap("CheckForUpgrades", checkForUpgrades());
}

errorutil::Error Upgrader::checkForUpgrades() {
  if (auto err = initialize()) return err;
  const std::string url = getUpgradeCheckURL();
  // The line naming the missing value is already in the log by now, so this error stays general.
  if (url.empty()) return errorutil::Error("empty upgrade URL");

  // A downloader put in place beforehand keeps its own address; the one built above then reaches
  // no request.
  if (!fetcher) {
    httputil::RequestHandler handler;
    handler.RawURL = url;
    handler.ContentType = "application/octet-stream";
    handler.EnableHMAC = true;
    fetcher = std::make_unique<GatewayDownloader>(std::move(handler));
  }
  if (!tool) tool = std::make_unique<core::NativeConfigTool>();

  auto [status, err] = checkForUpgradeAndDownload();
  if (err) {
    PublishUpgradeEvent("CheckForUpgrades", kUpgradeFailed, fmt::format(kDownloadFailure, err));
    deleteUpgradePackage();  // whatever part of it arrived
    return err;
  }
  // Nothing newer is offered, so there is no file to validate or delete, and no event is sent.
  if (status == 204) {
    logger::D("Corvane Duvo is already at the latest version: {}", currentVersion);
    return {};
  }
  if (status != 200 && status != 206) {
    PublishUpgradeEvent("CheckForUpgrades", kUpgradeFailed,
                        fmt::format(kDownloadFailure, fmt::format("received status code: {}", status)));
    return errorutil::Error(fmt::format("received http status code: {}", status));
  }

  auto [verdict, versionErr] = validateVersion();
  if (versionErr || verdict == Verdict::Stop) {
    deleteUpgradePackage();
    return versionErr;
  }
  // The precise reason goes to the log; the caller gets one fixed text whatever the cause.
  if (auto hashErr = validateFileHash()) {
    logger::E("CheckForUpgrades: {}", hashErr);
    deleteUpgradePackage();
    return errorutil::Error("file hash verification failed, aborting upgrade");
  }
  if (auto installErr = upgradeAgent()) {
    PublishUpgradeEvent("CheckForUpgrades", kUpgradeFailed, fmt::format(kInstallFailure, installErr));
    return installErr;
  }
  return {};
}

errorutil::Error Upgrader::initialize() {
  if (auto err = populatePaths()) return err;
  currentVersion = datainterface::GetQENDuvoVersion();
  if (auto err = OpenHandle(databaseutil::DBTable::GenericData)) return err;
  return OpenHandle(databaseutil::DBTable::AgentSettings);
}

// Both paths are worked out before either error is looked at, and the extras error wins over the
// log error. The members are assigned even on failure, so they are usable only when the result is
// empty.
errorutil::Error Upgrader::populatePaths() {
  const std::string packageID = datainterface::GetPackageID();
  ExtrasPath = configutil::ExtrasDirectory();
  ExecPath = PackageToolFor(packageID);
  auto [installer, err] = configutil::PathIn(ExtrasPath, packageID);
  auto [log, logErr] = configutil::PathIn(configutil::LogDirectory(), "agentupgrade.log");
  InstallerPath = std::move(installer);
  LogPath = std::move(log);
  return errorutil::Wrap("populatePaths", err ? err : logErr);
}

std::string Upgrader::getUpgradeCheckURL() const {
  const std::string server = datainterface::GetBeaconServer();
  if (server.empty()) {
    logger::E("getUpgradeCheckURL: {}", "empty enrolled server URL");
    return "";
  }
  const std::string device = datainterface::GetDeviceUUID();
  if (device.empty()) {
    logger::E("getDeviceUUID: {}", "empty device UUID");
    return "";
  }
  const std::string packageID = datainterface::GetPackageID();
  if (packageID.empty()) {
    logger::E("getUpgradeCheckURL: {}", "empty packageID");
    return "";
  }
  if (currentVersion.empty()) {
    logger::E("getUpgradeCheckURL: {}", "empty agent version");
    return "";
  }
  // Escaping keeps each value in its own place: the device "U 1&x?" becomes "U%201%26x%3F" and
  // cannot start a query. The server goes in as it is because it is the base address.
  return fmt::format("{}/devicesgateway/devices/{}/mdm/duvo-app?package_id={}&current_duvo_version={}", server,
                     httputil::QueryEscape(device), httputil::QueryEscape(packageID),
                     httputil::QueryEscape(currentVersion));
}

errorutil::Result<int64_t> Upgrader::checkForUpgradeAndDownload() {
  constexpr std::string_view kPrefix = "checkForUpgradeAndDownload";
  // Room for the one item, so the download never waits on this side.
  syncutil::Channel<httputil::DownloadResponse> responses(1);
  syncutil::Channel<errorutil::Error> errors(1);
  {
    // The lambda borrows the two queues by reference, so they are declared outside the block that
    // the task lives in.
    auto [task, startErr] = syncutil::Spawn("checkForUpgradeAndDownload",
                                            [&] { fetcher->Download(InstallerPath, responses, errors); });
    if (startErr) return {0, errorutil::Wrap(kPrefix, startErr)};
  }  // the download has ended: its queues hold what it delivered
  if (auto response = responses.Receive()) {
    // An absent header becomes an empty string here and is left to the validations, where a
    // missing hash ends as a mismatch.
    downloadedVersion = response->headers.Get("latest_duvo_version").value_or("");
    downloadHash = response->headers.Get("file_hash_value").value_or("");
    return {response->statusCode, {}};
  }
  if (auto err = errors.Receive()) return {0, errorutil::Wrap(kPrefix, *err)};
  return {0, errorutil::Errorf(kPrefix, "got empty response")};
}

// Both removals are tried and their failures only logged, so the caller still returns the error
// that led here. The work folder is skipped while none has been made.
void Upgrader::deleteUpgradePackage() {
  if (!workFolder.empty()) RemoveWorkFolder("deleteUpgradePackage", workFolder);
  if (auto err = sysutil::RemoveEntry(InstallerPath)) logger::E("deleteUpgradePackage: {}", err);
}

}  // namespace upgrader
