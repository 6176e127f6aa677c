/*
 * Turns a downloaded installer into a private copy with its hash, and asks the package tool for
 * the name and version of an installer file. Staging is strict: the first failing step ends it,
 * and no partly filled result is returned. The queries are lenient: each stands alone, and a
 * failure only leaves its output as the caller set it. A caller stages first and then queries the
 * staged path.
 */
#include "qenDuvoAgent/application/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/copy.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/sysutil/safe_path.h"
#include "logger/logger.h"
#include "qenDuvoAgent/application/runfailure.h"

namespace application {

errorutil::Result<StagedInstaller> StageInstaller(const std::string& downloaded, const std::string& fileName) {
  auto [source, openErr] = sysutil::OpenFile(downloaded, O_RDONLY);
  if (openErr) return {{}, openErr};
  // From here on the service account cannot open the file afresh.
  if (fchown(source.Fd(), 0, 0) != 0) return {{}, errorutil::StepError("taking the installer", errno)};
  if (fchmod(source.Fd(), 0600) != 0) return {{}, errorutil::StepError("changing the installer's mode", errno)};

  // In the installation's home, which only root may change: the temporary folder of the
  // environment may be one that the service account can rename entries in.
  auto [folder, folderErr] = filesystemutil::TempFolder::MakeIn(configutil::HomeDirectory(), ".app-");
  if (folderErr) return {{}, folderErr};
  // The folder moves into the result at once, so each early return below destroys it together with
  // whatever was copied.
  StagedInstaller staged{std::move(folder), {}, {}};
  staged.path = errorutil::JoinPath({staged.folder.Path(), fileName});
  // O_EXCL makes the open fail if the name already exists, so the copy is always a newly created
  // file.
  auto [copy, copyOpenErr] = sysutil::OpenFile(staged.path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (copyOpenErr) return {{}, copyOpenErr};
  if (auto err = filesystemutil::CopyContent(source, std::move(copy))) return {{}, err};
  // The hash is read from the copy, not the source: a descriptor opened before the ownership
  // change can still write to the source.
  auto [hash, hashErr] = filesystemutil::FileHash(staged.path);
  if (hashErr) return {{}, hashErr};
  staged.hash = std::move(hash);
  return {std::move(staged), {}};
}

void ReadInstallerFacts(const std::string& defaultMgr, const std::string& path, const RunProgram& run,
                        std::string& packageID, std::string& version) {
  // Every value other than "rpm" gets the dpkg form of the queries.
  const bool rpm = defaultMgr == "rpm";
  const std::vector<std::vector<std::string>> queries =
      rpm ? std::vector<std::vector<std::string>>{{"-qp", "--queryformat", "%{NAME}", path},
                                                  {"-qp", "--queryformat", "%{VERSION}", path}}
          : std::vector<std::vector<std::string>>{{"-f", path, "Package"}, {"-f", path, "Version"}};
  // Runs parallel to the queries: index 0 is the name, index 1 the version. A new query needs its
  // field at the same position.
  std::string* fields[] = {&packageID, &version};
  const std::string tool = FindTool(defaultMgr);
  const RunProgram query = Runner(run, 0);
  for (size_t i = 0; i < queries.size(); ++i) {
    processutil::RunResult result = query(tool, queries[i]);
    if (result.err) {
      logger::D("saveInfoFromInstaller: failed to parse: {}, err: {}", path, RunFailure(result));
      continue;
    }
    std::string& out = result.out;
    // dpkg ends the field with a newline while the rpm formats print none, so "curl\n" and "curl"
    // both become "curl".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    // Empty output leaves the field alone, which lets Install fall back to the record's
    // identifier.
    if (!out.empty()) *fields[i] = std::move(out);
  }
}

}  // namespace application
