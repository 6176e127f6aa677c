/*
 * Installs or removes Puppet through the gem tool and keeps a record in GenericData that ties the
 * removal to an earlier install. processPuppetSetup finds the gem tool, opens the store and passes
 * both to the install or the uninstall path, which run their programs through executeAction. The
 * record is written only after the install script has succeeded, and the uninstall reads it before
 * it runs anything.
 */
#include "qenDuvoUtil/puppet_setup.h"

#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "logger/logger.h"
#include "qenDuvoAgent/puppet/puppet.h"

namespace qenduvoutil {
namespace {

constexpr std::string_view kSetup = "processPuppetSetup";

// Installs the newest release of each major version from 4 on that the gem server lists,
// trying them in reverse text order until one installs. The gem tool is the script's first
// argument, never part of its text.
constexpr char kInstallScript[] = R"sh(gem=$1
declare -A seen=()
kept=()
while IFS= read -r line; do
	[[ $line == "puppet ("*")" ]] || continue
	list=${line#"puppet ("}
	IFS=, read -ra entries <<<"${list%)}"
	for entry in "${entries[@]}"; do
		read -r version _ <<<"$entry"
		[[ $version =~ ^([0-9]{1,9})\.[0-9]+\.[0-9]+$ ]] || continue
		major=$((10#${BASH_REMATCH[1]}))
		((major >= 4)) && [[ -z ${seen[$major]-} ]] || continue
		seen[$major]=1
		kept+=("$version")
	done
done < <("$gem" search '^puppet$' --all --no-verbose)
((${#kept[@]})) && mapfile -t kept < <(printf '%s\n' "${kept[@]}" | LC_ALL=C sort -r)
for version in "${kept[@]}"; do
	echo "Installing Puppet version $version..."
	if "$gem" install puppet --no-document -v "$version"; then
		echo "Puppet version $version installed successfully."
		exit 0
	fi
done
echo "Failed to install Puppet"
exit 1
)sh";

}  // namespace

std::string ReadPuppetRecord(databaseutil::IDBHandleFactory& genericData) {
  return databaseutil::ReadAs<std::string>(genericData, kPuppetRecord).value;
}

errorutil::Error WritePuppetRecord(databaseutil::IDBHandleFactory& genericData, const std::string& text) {
  // A failed delete is only logged; the insert alone decides the result.
  if (auto err = genericData.Delete(kPuppetRecord)) logger::W("WritePuppetRecord: {}", err);
  return genericData.Insert(databaseutil::KeyValue{kPuppetRecord, text});
}

errorutil::Result<std::string> FindGemPath() {
  return processutil::FindAppPath({"gem", "/usr/bin/gem", "/usr/local/bin/gem"});
}

errorutil::Error executeAction(const std::string& program, const std::vector<std::string>& args) {
  processutil::Process process;
  process.AppPath = program;
  process.Args = args;
  process.Timeout = -1;
  // This blocks until the program ends, which for the install script can span several attempted
  // releases.
  const processutil::RunResult run = process.Run();
  if (run.err) {
    logger::E("failed to execute, error {}, out {}", run.err, run.errOut);
    return run.err;
  }
  logger::I("successfully executed action, output {}", run.out);
  return {};
}

errorutil::Result<std::string> InstallPuppetGem(const std::string& gem, databaseutil::IDBHandleFactory& genericData) {
  // No error means Puppet was found. This path writes no record, so a Puppet that came from
  // elsewhere is not claimed as the tool's own.
  if (!puppet::GetPuppetAppPath().err) {
    logger::I("puppet already installed, skipping installation");
    return {"puppet already installed, skipping installation", {}};
  }
  // After -c and the script, bash takes the next argument as $0, so "install-puppet" fills that
  // place and the gem path arrives as $1. Without the filler the script would read an empty $1.
  if (auto err = executeAction("/bin/bash", {"-c", kInstallScript, "install-puppet", gem})) {
    logger::E("failed to install puppet, error {}", err);
    return {{}, err};
  }
  if (auto err = WritePuppetRecord(genericData, kPuppetInstalledByGem)) {
    logger::E("failed to insert Puppet info, error {}", err);
    return {{}, err};
  }
  logger::I("successfully installed puppet");
  return {"successfully installed puppet", {}};
}

errorutil::Result<std::string> UninstallPuppetGem(const std::string& gem, databaseutil::IDBHandleFactory& genericData) {
  const std::string record = ReadPuppetRecord(genericData);
  // An unreadable record reads as empty too, so it also ends here as a success with nothing to
  // print.
  if (record.empty()) {
    logger::I("puppet not installed via DUVO, skipping uninstall");
    return {};
  }
  if (record != kPuppetInstalledByGem) return {{}, errorutil::Errorf(kSetup, "unknown install type: {}", record)};
  if (auto err = executeAction(gem, {"uninstall", "puppet"})) {
    logger::E("failed to uninstall puppet, error {}", err);
    return {{}, err};
  }
  logger::I("successfully removed puppet");
  return {"successfully removed puppet", {}};
}

errorutil::Result<std::string> processPuppetSetup(std::string_view action) {
  // The gem tool is looked for before the action is considered, so even an uninstall with no
  // record fails when the tool is missing.
  auto [gem, gemErr] = FindGemPath();
  if (gemErr) {
    logger::E("failed to find gem path, error {}", gemErr);
    return {{}, errorutil::Wrap(kSetup, gemErr)};
  }
  auto [genericData, err] = databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
  // The handle may be used only when its creation gave no error; a failure of either step leaves
  // through the return below.
  if (!err) err = genericData->Initialize();
  if (err) return {{}, errorutil::Wrap(kSetup, err)};
  if (action == "install") return InstallPuppetGem(gem, *genericData);
  if (action == "uninstall") return UninstallPuppetGem(gem, *genericData);
  logger::E("unknown action: {}", action);
  return {{}, errorutil::Errorf(kSetup, "unknown action: {}", action)};
}

}  // namespace qenduvoutil
