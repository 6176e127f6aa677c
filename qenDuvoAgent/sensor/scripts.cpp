/*
 * Decides where a sensor's script lives and puts it on disk for the sensors' owner. WriteScript
 * opens the sensor folder, creating it if needed, then removes, creates and fills the script by
 * name relative to that open folder. Paths come from generateFilePath, whose empty result means
 * there is no script file for that sensor. Ownership is changed through open descriptors, and a
 * failure to change it is logged without stopping the work.
 */
#include "qenDuvoAgent/sensor/scripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/genericdata.h"
#include "datainterface/paths.h"
#include "logger/logger.h"

namespace sensor {
namespace {

constexpr std::string_view kBash = "Bash";

// Hands the open file to the sensors' owner.
errorutil::Error GiveToOwner(const sysutil::File& file) {
  const auto uid = static_cast<uid_t>(datainterface::GetUserID());
  const auto gid = static_cast<gid_t>(datainterface::GetUserGroupID());
  // Working on the descriptor changes the file that was opened, even if its name has since come to
  // point elsewhere.
  if (fchown(file.Fd(), uid, gid) != 0) return errorutil::StepError("changing the owner", errno);
  return {};
}

// Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole string is returned.
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string generateFilePath(std::string_view uuid, std::string_view queryType) {
  // The uuid becomes part of a path, so it must be a single entry name; one with a slash would
  // lead out of the folder.
  if (!sysutil::IsEntryName(uuid) || queryType.empty()) return "";
  if (queryType != kBash) {
    logger::W("generateFilePath: invalid query type: {}", queryType);
    return "";
  }
  return datainterface::GetSensorPath() + "/" + std::string(uuid) + ".sh";
}

errorutil::Result<sysutil::File> OpenSensorFolder() {
  const std::string path = datainterface::GetSensorPath();
  auto [parent, err] = sysutil::MakeFolders(path.substr(0, path.rfind('/')), 0700);
  if (err) return {{}, err};
  auto [sensors, makeErr] = sysutil::MakeFolderAt(parent, FileName(path), 0700);
  if (makeErr) return {{}, makeErr};
  // Only a folder made by this call is handed over; an existing one keeps its owner.
  if (sensors.made) {
    if (auto ownerErr = GiveToOwner(sensors.folder)) {
      logger::I("definitionHandler.initialize: failed to set ownership error: {}", ownerErr);
    }
  }
  return {std::move(sensors.folder), {}};
}

errorutil::Error WriteScript(const std::string& path, std::string_view script) {
  if (script.empty()) return errorutil::Errorf("writing the script", "nothing to write");
  auto [folder, err] = OpenSensorFolder();
  if (err) return err;
  // A new file, never an old one: the account may have left a hard link to another file there.
  const std::string name = FileName(path);
  if (unlinkat(folder.Fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return errorutil::StepError("removing the old script", errno);
  }
  // O_EXCL makes the open fail if something reappears under the name after the unlink, instead of
  // writing into it.
  auto [file, openErr] = sysutil::OpenFileAt(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (openErr) return openErr;
  // The umask can take bits away from the mode given at creation, so it is set again explicitly.
  if (fchmod(file.Fd(), 0600) != 0) return errorutil::StepError("setting the mode", errno);
  if (auto [written, writeErr] = sysutil::WriteAll(file.Fd(), script); writeErr) {
    return errorutil::Wrap("writing the script", writeErr);
  }
  if (auto ownerErr = GiveToOwner(file)) logger::I("failed to set ownership : {}", ownerErr);
  // Closing can report a write error that surfaced late, so its result decides whether the script
  // counts as written.
  return file.Close();
}

}  // namespace sensor
