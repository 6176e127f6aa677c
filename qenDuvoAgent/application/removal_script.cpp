// "removeManagedApps.sh": the removal of managed apps left to the installation's package
// scripts, which run it as root once the product is gone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "qenDuvoAgent/application/application.h"
#include "qenDuvoAgent/application/internal.h"
#include "qenDuvoAgent/profile/script_template.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace application {
namespace {

constexpr char kScriptName[] = "removeManagedApps.sh";

// The names are plain package names, split into words on purpose.
constexpr std::string_view kTemplate = R"sh(#!/usr/bin/env sh
# Waits for the product's own removal to release the package database.
sleep 10
SELF_NAME="removeManagedApps.sh"
SELF_PATH={{.ExtrasPath}}/"$SELF_NAME"
PKG_MGR={{.PkgMgr}}
PKGS={{.AppsList}}
DPKG=$(which dpkg)
RPM=$(which rpm)

dpkg_uninstall() {
  yes | "$DPKG" -r $1
}

dpkg_mark_deinstall() {
  for p in $1; do
    echo "removing $p"
    echo "$p deinstall" | "$DPKG" --set-selections
  done
}

rpm_uninstall() {
  yes | "$RPM" -e $1
}

if [ "$PKG_MGR" = "dpkg" ]; then
  dpkg_mark_deinstall "$PKGS"
  dpkg_uninstall "$PKGS"
elif [ "$PKG_MGR" = "rpm" ]; then
  rpm_uninstall "$PKGS"
fi
rm -f "$SELF_PATH"
)sh";

// Root's own script, 0700: the extras folder is the service account's, so the file is made
// new (never through a link) and taken by root through its descriptor before anything is in it.
errorutil::Error WriteRootScript(const std::string& path, std::string_view script) {
  auto [file, err] = sysutil::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0700);
  if (err) return err;
  if (fchown(file.Fd(), 0, 0) != 0) return errorutil::StepError("giving the script to root", errno);
  if (fchmod(file.Fd(), 0700) != 0) return errorutil::StepError("changing the script's mode", errno);
  if (auto written = sysutil::WriteAll(file.Fd(), script); written.err) return written.err;
  return file.Close();
}

}  // namespace

errorutil::Error CreateAppsRemovalScript(const std::string& defaultMgr,
                                         const std::vector<databaseutil::ManagedAppInfo>& rows) {
  constexpr std::string_view kPrefix = "createAppsRemovalScript";
  std::string list;
  for (const databaseutil::ManagedAppInfo& row : rows) {
    if (!row.RemoveOnUnenroll || (row.Status != status::kManaged && row.Status != status::kRemoveApplicationFailed)) {
      continue;
    }
    const std::string name = sampler::getPackageIDFromVarData(row);
    if (!IsPlainPackageName(name)) {
      logger::E("createAppsRemovalScript: app {}: package name is not plain, left out", row.AppID);
      continue;
    }
    if (!list.empty()) list += ' ';
    list += name;
  }
  if (list.empty()) {
    logger::D("createAppsRemovalScript: no managed apps exist to be removed");
    return {};
  }
  const std::string extras = datainterface::GetExtrasDirectory();
  auto [script, fillErr] =
      profile::FillTemplate(kTemplate, {{"PkgMgr", {defaultMgr}}, {"AppsList", {list}}, {"ExtrasPath", {extras}}});
  if (fillErr) return errorutil::Wrap(kPrefix, fillErr);
  const std::string path = errorutil::JoinPath({extras, kScriptName});
  if (auto err = sysutil::RemoveEntry(path)) logger::E("createAppsRemovalScript: {}", err);
  if (auto err = WriteRootScript(path, script)) return errorutil::Wrap(kPrefix, err);
  return {};
}

}  // namespace application
