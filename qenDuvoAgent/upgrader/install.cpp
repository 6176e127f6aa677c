#include <fmt/format.h>

#include <array>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/processutil/lookpath.h"
#include "databaseutil/handle.h"
#include "logger/logger.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoAgent/profile/script_template.h"
#include "qenDuvoAgent/upgrader/steps.h"
#include "qenDuvoAgent/upgrader/upgrader.h"

namespace upgrader {
namespace {

// Appends the script's output to the upgrade log. The log folder belongs to the service
// account: a link planted in the log's place is never followed, nothing waits on a FIFO, and
// the output is drained even when the log cannot be written, so the package tool never
// meets a closed pipe.
constexpr std::string_view kLogFunction = R"sh(log() {
	dd of={{.LogPath}} oflag=append,nofollow,nonblock conv=notrunc status=none 2>/dev/null || cat >/dev/null
}
)sh";

constexpr std::string_view kDebScript = R"sh({{.ExecPath}} --refuse-downgrade -i {{.InstallerPath}} 2>&1 | log
if [ "${PIPESTATUS[0]}" -ne 0 ]; then
	exit 1
fi
)sh";

constexpr std::string_view kRpmScript = R"sh({{.ExecPath}} -Uvh {{.InstallerPath}} 2>&1 | log
if [ "${PIPESTATUS[0]}" -ne 0 ]; then
	exit 1
fi
)sh";

constexpr std::string_view kTgzScript = R"sh({{.ExecPath}} xvf {{.InstallerPath}} -C {{.ExtrasPath}} 2>&1 | log
if [ "${PIPESTATUS[0]}" -ne 0 ]; then
	exit 1
fi
{ cd {{.ExtrasPath}} && {{.ExtrasPath}}/install.sh; } 2>&1 | log
if [ "${PIPESTATUS[0]}" -ne 0 ]; then
	exit 1
fi
)sh";

struct PackageKind {
  std::string_view kind;
  std::array<const char*, 3> candidates;  // tried in order
  const char* fallback;                   // stands when none is found
  std::string_view script;
};

constexpr std::array<PackageKind, 3> kKinds = {{
    {"deb", {"dpkg", "/bin/dpkg", "/usr/bin/dpkg"}, "/usr/bin/dpkg", kDebScript},
    {"rpm", {"rpm", "/usr/bin/rpm", "/bin/rpm"}, "/usr/bin/rpm", kRpmScript},
    {"tgz", {"tar", "/bin/tar", "/usr/bin/tar"}, "/usr/bin/tar", kTgzScript},
}};

const PackageKind* FindKind(std::string_view kind) {
  for (const PackageKind& known : kKinds) {
    if (known.kind == kind) return &known;
  }
  return nullptr;
}

}  // namespace

void PublishUpgradeEvent(std::string_view caller, int32_t code, std::string_view text) {
  if (auto err = core::PublishEventLog(code, text)) logger::E("{}: {}", caller, err);
}

std::string PackageToolFor(std::string_view packageID) {
  const size_t dot = packageID.rfind('.');
  const PackageKind* kind = FindKind(dot == std::string_view::npos ? packageID : packageID.substr(dot + 1));
  if (kind == nullptr) return "";
  auto [path, err] = processutil::FindAppPath({kind->candidates.begin(), kind->candidates.end()});
  return err ? kind->fallback : path;
}

std::string_view InstallScriptTemplate(std::string_view installer) {
  const PackageKind* kind = FindKind(installer);
  return kind == nullptr ? std::string_view() : kind->script;
}

errorutil::Result<std::string> ManifestPath() { return configutil::PathIn(configutil::ExtrasDirectory(), "agentupgrade.pp"); }

errorutil::Error Upgrader::upgradeAgent() {
  constexpr std::string_view kPrefix = "upgradeAgent";
  if (workPackage.empty() || !filesystemutil::Exists(workPackage)) {
    return errorutil::Errorf(kPrefix, "agent upgrade file missing");
  }
  logger::I("New Duvo version downloaded. Triggering upgrade");
  auto [script, err] = createManifest();
  if (!err) err = tool->ApplyDetach(script);
  if (err) {
    // Nothing will run from the work folder now; the download stays as it came.
    RemoveWorkFolder(kPrefix, workFolder);
    return errorutil::Wrap(kPrefix, err);
  }
  return {};
}

errorutil::Result<std::string> Upgrader::createManifest() const {
  constexpr std::string_view kPrefix = "createManifest";
  auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
  if (!err) err = handle->Initialize();
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  auto [installer, readErr] = databaseutil::ReadAs<std::string>(*handle, "Installer");
  if (readErr) return {{}, errorutil::Wrap(kPrefix, readErr)};

  const std::string_view steps = InstallScriptTemplate(installer);
  if (steps.empty()) return {"", {}};
  // The script works on the copy in the work folder, which only root can change.
  const profile::TemplateData fields = {
      {"InstallerPath", {workPackage}},
      {"ExtrasPath", {workFolder}},
      {"ExecPath", {ExecPath}},
      {"LogPath", {LogPath}},
  };
  auto [script, fillErr] = profile::FillTemplate(fmt::format("#!/bin/bash\n{}{}", kLogFunction, steps), fields);
  if (fillErr) return {{}, errorutil::Wrap(kPrefix, fillErr)};
  return {std::move(script), {}};
}

}  // namespace upgrader
