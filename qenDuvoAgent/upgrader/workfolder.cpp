#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/copy.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/processutil/privileges.h"
#include "commonUtils/sysutil/safe_path.h"
#include "logger/logger.h"
#include "qenDuvoAgent/upgrader/steps.h"

namespace upgrader {
namespace {

// Work folders lie in the installation's home, which belongs to root like the programs in
// it: nobody else can rename a folder there or put another in its place.
constexpr char kWorkFolderPrefix[] = "agentupgrade.";

errorutil::Error CopyInto(const sysutil::File& from, const std::string& folder, const std::string& name) {
  auto [into, err] = sysutil::OpenFolder(folder);
  if (err) return err;
  auto [to, createErr] = sysutil::OpenFileAt(into, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (createErr) return createErr;
  return filesystemutil::CopyContent(from, std::move(to));
}

}  // namespace

errorutil::Result<WorkCopy> TakePackage(const std::string& download) {
  auto [from, err] = sysutil::OpenFile(download, O_RDONLY);
  if (err) return {{}, err};
  // The service account keeps no way in through this file from now on.
  if (fchown(from.Fd(), 0, 0) != 0) return {{}, errorutil::StepError("changing the owner", errno)};
  if (fchmod(from.Fd(), 0600) != 0) return {{}, errorutil::StepError("changing the mode", errno)};

  auto [folder, homeErr] = configutil::PathIn(configutil::HomeDirectory(), std::string(kWorkFolderPrefix) + "XXXXXX");
  if (homeErr) return {{}, homeErr};
  if (mkdtemp(folder.data()) == nullptr) return {{}, errorutil::StepError("making the work folder", errno)};
  // Copied from the descriptor checked above: a file put in the download's place meanwhile
  // is never read, and a writer that kept the download open cannot reach the copy.
  const std::string name = download.substr(download.rfind('/') + 1);
  if (auto copyErr = CopyInto(from, folder, name)) {
    RemoveWorkFolder("TakePackage", folder);
    return {{}, copyErr};
  }
  return {{folder, errorutil::JoinPath({folder, name})}, {}};
}

void RemoveWorkFolder(std::string_view caller, const std::string& folder) {
  if (auto err = filesystemutil::RemoveAll(folder)) logger::E("{}: {}", caller, err);
  if (rmdir(folder.c_str()) != 0) logger::E("{}: {}", caller, errorutil::StepError("removing " + folder, errno));
}

void RemoveWorkFolders(std::string_view caller) {
  const std::string home = configutil::HomeDirectory();
  if (home.empty()) return;  // no work folder is made without it
  const std::string pattern = std::string(kWorkFolderPrefix) + "??????";
  auto [folders, err] = filesystemutil::GetFileList(home, pattern);
  if (err) logger::E("{}: {}", caller, err);
  if (folders.empty()) return;
  processutil::Raised([&] {
    for (const std::string& folder : folders) RemoveWorkFolder(caller, folder);
  });
}

}  // namespace upgrader
