#pragma once
// The SecurityInformation kind: whether the file system at "/" lies on an encrypted device and
// whether a firewall is active. The firewall state always comes from the distribution's tools
// (iptables, then ufw or firewalld by package manager); the encryption state from osquery, or
// natively from blkid (LUKS partitions) and lsblk (their mount points).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qenDuvoAgent/sampler/record.h"

namespace sampler {

// 0 active, 1 inactive, 2 undetermined.
enum class firewallStatus : int32_t { Active = 0, Inactive = 1, Undetermined = 2 };

// The state a firewall tool's output tells ("iptables", "ufw" or "firewalld").
firewallStatus processFirewallResponse(std::string_view tool, std::string_view output);

// The external tools, each run with a time limit: one that hangs must not hold the privilege
// lock that the sample job keeps while it collects.
class securityTools {
 public:
  // Seconds one tool run may take.
  int64_t timeout = 60;

  // The output with one trailing line feed removed; a failed run (a non-zero exit or the time
  // limit included) is an error carrying "runCommand".
  errorutil::Result<std::string> runCommand(const std::string& path, const std::vector<std::string>& args) const;

  firewallStatus getFirewallStatus(std::string_view packageManager) const;
  firewallStatus getIPTablesStatus() const;
  firewallStatus getUFWFirewallStatus() const;
  firewallStatus getFirewalldServiceStatus() const;

  bool getDiskEncryptionStatus() const;
  errorutil::Result<std::vector<std::string>> getEncryptedPartitions() const;
  errorutil::Result<std::vector<std::string>> getMountPoints(const std::string& device) const;
  std::vector<std::string> generateLSBLKArgument(const std::string& lsblk, const std::string& device) const;
  std::string getLSBLKVersion(const std::string& lsblk) const;

 private:
  firewallStatus firewallToolStatus(std::string_view tool, std::string_view logPrefix,
                                    const std::vector<std::string>& candidates, const std::string& arg) const;
};

class securitySample final : public sampler {
 public:
  errorutil::Error collectNatively() override;
  errorutil::Error collectUsingOSQuery(const std::string& osqueryPath) override;
  nlohmann::ordered_json ToJSON() const override;

  // EncryptionStatus from osquery's text: true for "1", "t", "T", "TRUE", "true", "True".
  void finalizeSample(const std::string& encryptedStatus);

  bool EncryptionStatus = false;
  bool PasscodePresent = false;
  int32_t AntiVirusStatus = 0;
  firewallStatus FirewallStatus = firewallStatus::Active;

  securityTools tools;
};

}  // namespace sampler
