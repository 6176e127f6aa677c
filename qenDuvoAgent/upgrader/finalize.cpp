/*
 * Closes an upgrade by comparing the version recorded as new with the one now running. If they
 * match, the record is marked successful and an event is published. The leftovers are removed in
 * either case, and a record already marked makes later calls return before any of this.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/system.h"
#include "databaseutil/handle.h"
#include "datainterface/genericdata.h"
#include "logger/logger.h"
#include "qenDuvoAgent/upgrader/steps.h"
#include "qenDuvoAgent/upgrader/upgrader.h"

namespace upgrader {
namespace {

constexpr char kUpgradeStatus[] = "UpgradeStatus";
constexpr char kSuccessful[] = "successful";

// Runs as the service account, in its own folder: a plain unlink, whose failures (an absent
// file too) are logged.
void RemoveLeftover(const errorutil::Result<std::string>& path) {
  if (path.err) {
    logger::E("cleanupAfterUpgrade: {}", path.err);
  } else if (unlink(path.value.c_str()) != 0) {
    logger::E("cleanupAfterUpgrade: {}", errorutil::StepError("remove " + path.value, errno));
  }
}

void cleanupAfterUpgrade() {
  RemoveLeftover(ManifestPath());
  RemoveLeftover(configutil::PathIn(configutil::ExtrasDirectory(), datainterface::GetPackageID()));
  RemoveWorkFolders("cleanupAfterUpgrade");
}

}  // namespace

void finalizeUpgrade() {
  auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
  if (err || handle->Initialize()) return;
  auto [status, readErr] = databaseutil::ReadAs<std::string>(*handle, kUpgradeStatus);
  // Without a readable status there is no upgrade to close, so nothing is deleted either.
  if (readErr || status == kSuccessful) return;

  // "<previous version>:<new version>"; a value without ":" names no new version and is
  // only cleaned up after.
  const size_t colon = status.find(':');
  const std::string previous = status.substr(0, colon);
  std::string next;
  // Takes the part up to a second colon, if there is one: in "1.0:2.0:x" the colons are at 3 and
  // 7, so 3 characters from position 4 give "2.0". Without a second colon the count becomes huge,
  // and substr stops at the end of the text.
  if (colon != std::string::npos) next = status.substr(colon + 1, status.find(':', colon + 1) - (colon + 1));
  if (!next.empty() && next == datainterface::GetQENDuvoVersion()) {
    if (auto updateErr = handle->Update(databaseutil::KeyValue{kUpgradeStatus, std::string(kSuccessful)})) {
      logger::E("finalizeUpgrade: {}", updateErr);
    }
    const std::string text = fmt::format("Successfully upgraded Corvane Duvo from {} to {}", previous, next);
    logger::I("{}", text);
    PublishUpgradeEvent("finalizeUpgrade", kUpgradeSucceeded, text);
  }
  cleanupAfterUpgrade();
}

}  // namespace upgrader
