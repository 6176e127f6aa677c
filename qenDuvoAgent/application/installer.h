#pragma once
// The downloaded installer on its way to the package tool. The download folder belongs to the
// service account, so root takes the file from there only through the root-safe interface,
// copies it into a folder of its own and checks and installs that copy alone: what the account
// does to its folder afterwards cannot change the bytes installed.

#include <string>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/filesystemutil/tempfolder.h"
#include "qenDuvoAgent/application/packagemanager.h"

namespace application {

struct StagedInstaller {
  filesystemutil::TempFolder folder;  // root's, mode 0700, in the home folder; removed with the copy
  std::string path;                   // the copy, root's, mode 0600
  std::string hash;                   // its SHA-256, upper-case hexadecimal
};

// Opens `downloaded` without following a link (a regular file only), makes it root's and
// 0600 through the descriptor, copies it into a new private folder and hashes the copy.
errorutil::Result<StagedInstaller> StageInstaller(const std::string& downloaded, const std::string& fileName);

// The installer's package name and version as the default package manager ("dpkg" or "rpm")
// reads them; a query that fails leaves its field unchanged (logged).
void ReadInstallerFacts(const std::string& defaultMgr, const std::string& path, const RunProgram& run,
                        std::string& packageID, std::string& version);

}  // namespace application
