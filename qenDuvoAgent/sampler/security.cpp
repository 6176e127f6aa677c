/*
 * Fills the security sample from command-line tools: a tool is looked up among candidate paths,
 * run under the time limit, and its text is turned into a firewall state or a list of lines.
 * Failures on the firewall path collapse to Undetermined; on the native encryption path they count
 * as not encrypted. Both collect methods take the firewall state the same way and differ in the
 * encryption source: blkid's devices go one by one to lsblk, or osquery's text goes to
 * finalizeSample. ToJSON reads the resulting fields, so collecting comes first.
 */
#include "qenDuvoAgent/sampler/security.h"

#include <array>
#include <ranges>

#include "commonUtils/processutil/lookpath.h"
#include "datainterface/command.h"
#include "datainterface/hostfacts.h"
#include "logger/logger.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoAgent/sampler/osquery.h"
#include "qenDuvoAgent/sampler/text.h"

namespace sampler {
namespace {

const std::vector<std::string> kIPTables = {"iptables", "/usr/sbin/iptables", "/sbin/iptables"};
const std::vector<std::string> kUFW = {"ufw", "/usr/sbin/ufw", "/bin/ufw"};
const std::vector<std::string> kFirewalld = {"firewall-cmd", "/usr/bin/firewall-cmd", "/bin/firewall-cmd"};
const std::vector<std::string> kBlkid = {"blkid", "/usr/sbin/blkid", "/sbin/blkid"};
const std::vector<std::string> kLsblk = {"lsblk", "/usr/bin/lsblk", "/bin/lsblk"};

constexpr std::array<std::string_view, 1> kEncryptionColumns = {"EncryptedStatus"};

// Empty lines are kept: "\n/" gives "" and "/", while empty text gives no lines at all.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (const auto line : std::views::split(text, '\n')) lines.emplace_back(line.begin(), line.end());
  return lines;
}

}  // namespace

firewallStatus processFirewallResponse(std::string_view tool, std::string_view output) {
  if (output.empty()) return firewallStatus::Undetermined;
  if (tool == "iptables") {
    for (const std::string& line : Lines(output)) {
      const std::string_view rule = Trimmed(line);
      // Chain titles, column headings and blank lines appear even without rules, so the first line
      // that is none of these counts as a rule. Trimming first lets an indented line be judged by
      // its text.
      if (!rule.empty() && !rule.starts_with("Chain") && !rule.starts_with("target")) return firewallStatus::Active;
    }
    return firewallStatus::Undetermined;
  }
  if (tool == "ufw") {
    // The whole output must match, so "Status: active" followed by a rule list is Undetermined and
    // leaves the decision to the caller's next tool.
    if (output == "Status: inactive") return firewallStatus::Inactive;
    if (output == "Status: active") return firewallStatus::Active;
    return firewallStatus::Undetermined;
  }
  if (tool == "firewalld") {
    if (output == "not running") return firewallStatus::Inactive;
    if (output == "running") return firewallStatus::Active;
  }
  return firewallStatus::Undetermined;
}

errorutil::Result<std::string> securityTools::runCommand(const std::string& path,
                                                         const std::vector<std::string>& args) const {
  return datainterface::runCommand(path, args, timeout);
}

firewallStatus securityTools::firewallToolStatus(std::string_view tool, std::string_view logPrefix,
                                                 const std::vector<std::string>& candidates,
                                                 const std::string& arg) const {
  auto [path, findErr] = processutil::FindAppPath(candidates);
  // A missing tool is normal and logged at debug level; a tool that is there but fails is logged
  // as an error. The caller sees Undetermined for both.
  if (findErr) {
    logger::D("{}: {}", logPrefix, findErr);
    return firewallStatus::Undetermined;
  }
  auto [out, runErr] = runCommand(path, {arg});
  if (runErr) {
    logger::E("{}: {}", logPrefix, runErr);
    return firewallStatus::Undetermined;
  }
  return processFirewallResponse(tool, out);
}

firewallStatus securityTools::getIPTablesStatus() const {
  return firewallToolStatus("iptables", "getIPTablesStatus", kIPTables, "-L");
}

firewallStatus securityTools::getUFWFirewallStatus() const {
  return firewallToolStatus("ufw", "getUFWFirewallStatus", kUFW, "status");
}

firewallStatus securityTools::getFirewalldServiceStatus() const {
  return firewallToolStatus("firewalld", "getFirewalldServiceStatus", kFirewalld, "--state");
}

firewallStatus securityTools::getFirewallStatus(std::string_view packageManager) const {
  // iptables can settle the answer only with Active; its Undetermined result passes the question
  // on to the tools of the package manager.
  if (getIPTablesStatus() == firewallStatus::Active) return firewallStatus::Active;
  if (packageManager == "rpm") return getFirewalldServiceStatus();
  if (packageManager == "dpkg") {
    const firewallStatus ufw = getUFWFirewallStatus();
    if (ufw == firewallStatus::Active) return ufw;
    const firewallStatus firewalld = getFirewalldServiceStatus();
    // firewalld overrides ufw unless it has no answer: ufw Inactive with firewalld Undetermined
    // stays Inactive, while ufw Undetermined with firewalld Active becomes Active.
    return firewalld == firewallStatus::Undetermined ? ufw : firewalld;
  }
  logger::W("getFirewallStatus unknown distribution");
  return firewallStatus::Undetermined;
}

errorutil::Result<std::vector<std::string>> securityTools::getEncryptedPartitions() const {
  constexpr std::string_view kPrefix = "getEncryptedPartitions";
  auto [blkid, findErr] = processutil::FindAppPath(kBlkid);
  if (findErr) return {{}, errorutil::Wrap(kPrefix, findErr)};
  auto [out, runErr] = runCommand(blkid, {"-t", "TYPE=crypto_LUKS", "-o", "device"});
  // blkid exits with 2 when no device matches, so a machine without LUKS partitions also comes
  // back as an error.
  if (runErr) return {{}, errorutil::Errorf(kPrefix, "error {}", runErr)};
  return {Lines(out), {}};
}

std::string securityTools::getLSBLKVersion(const std::string& lsblk) const {
  auto [out, err] = runCommand(lsblk, {"--version"});
  // "0.0.0" sorts below every real release, so an unknown version selects the older column name.
  if (err) return "0.0.0";
  std::string_view version = out;
  // The prefix, 22 characters long, has to go before the cut at '-', because "util-linux" holds a
  // hyphen itself. "lsblk from util-linux 2.37.2-rc1" becomes "2.37.2-rc1", then "2.37.2"; without
  // a hyphen the whole rest is kept.
  if (version.starts_with("lsblk from util-linux ")) version.remove_prefix(22);
  return std::string(version.substr(0, version.find('-')));
}

std::vector<std::string> securityTools::generateLSBLKArgument(const std::string& lsblk,
                                                              const std::string& device) const {
  // The MOUNTPOINTS column exists from util-linux 2.37 on; an older lsblk rejects the name, so it
  // is asked for MOUNTPOINT.
  const bool listsAll = core::CompareVersions(getLSBLKVersion(lsblk), "2.37") >= 0;
  return {"-no", listsAll ? "MOUNTPOINTS" : "MOUNTPOINT", device};
}

errorutil::Result<std::vector<std::string>> securityTools::getMountPoints(const std::string& device) const {
  constexpr std::string_view kPrefix = "getMountPoints";
  if (device.empty()) return {{}, errorutil::Wrap(kPrefix, errorutil::ErrEmptyArguments)};
  auto [lsblk, findErr] = processutil::FindAppPath(kLsblk);
  if (findErr) return {{}, errorutil::Wrap(kPrefix, findErr)};
  auto [out, runErr] = runCommand(lsblk, generateLSBLKArgument(lsblk, device));
  if (runErr) return {{}, errorutil::Wrap(kPrefix, runErr)};
  // A LUKS device is usually not mounted itself, its mapping is, so the list can hold an empty
  // line before the real mount point.
  return {Lines(out), {}};
}

bool securityTools::getDiskEncryptionStatus() const {
  auto [devices, err] = getEncryptedPartitions();
  // No return here: the device list is empty after an error, so the loop is skipped and the result
  // is false.
  if (err) logger::D("getDiskEncryptionStatus: {}", err);
  for (const std::string& device : devices) {
    auto [mountPoints, mountErr] = getMountPoints(device);
    if (mountErr) {
      logger::W("collectNatively.getDiskEncryptionStatus: {}", mountErr);
      continue;
    }
    // The match is on the whole line: "/home" does not count. The first device that carries "/"
    // ends the search, and later ones are not asked.
    if (std::ranges::find(mountPoints, "/") != mountPoints.end()) return true;
  }
  return false;
}

void securitySample::finalizeSample(const std::string& encryptedStatus) {
  static const std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  // Text in neither list leaves the status false, the same as a proper false value; the log line
  // alone tells them apart.
  EncryptionStatus = std::ranges::find(kTrue, encryptedStatus) != kTrue.end();
  if (!EncryptionStatus && std::ranges::find(kFalse, encryptedStatus) == kFalse.end()) {
    logger::E("finalizeSample: parsing \"{}\": invalid syntax", encryptedStatus);
  }
}

errorutil::Error securitySample::collectUsingOSQuery(const std::string& osqueryPath) {
  // Set before osquery is asked, so the firewall state is fresh even when the query fails and
  // EncryptionStatus keeps its earlier value.
  FirewallStatus = tools.getFirewallStatus(datainterface::DefaultPackageManager());
  auto [row, err] = FirstOSQueryRow("securitySample.collectUsingOSQuery", osqueryPath,
                                    SampleType::SecurityInformation, kEncryptionColumns);
  if (err) return err;
  finalizeSample(row[0]);
  return {};
}

errorutil::Error securitySample::collectNatively() {
  FirewallStatus = tools.getFirewallStatus(datainterface::DefaultPackageManager());
  EncryptionStatus = tools.getDiskEncryptionStatus();
  return {};
}

nlohmann::ordered_json securitySample::ToJSON() const {
  nlohmann::ordered_json json = {{"encryption_status", EncryptionStatus}};
  PutNonZero(json, "passcode_present", PasscodePresent);
  PutNonZero(json, "antivirus_status", AntiVirusStatus);
  // Written directly rather than through PutNonZero, since Active is 0 and must still appear in
  // the output.
  json["firewall_status"] = static_cast<int32_t>(FirewallStatus);
  return json;
}

}  // namespace sampler
