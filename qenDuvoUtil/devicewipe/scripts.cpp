#include "qenDuvoUtil/devicewipe/scripts.h"

#include <fmt/format.h>

namespace devicewipe {
namespace {

// Lists the accounts whose user id has exactly four digits.
constexpr char kFourDigitAccounts[] = R"(awk -F: '$3 ~ /^[0-9][0-9][0-9][0-9]$/ { print $1 }' /etc/passwd)";

// The protected-package file into the array "protected", every line counted (the last one
// also without a final newline), and is_protected NAME matching NAME against each line as
// `pattern` says ("$line" alone: the exact name).
std::string ProtectedPackages(std::string_view pattern) {
  return fmt::format(R"(protected=()
if [[ -f {0} ]]; then
  while IFS= read -r line || [[ -n $line ]]; do protected+=("$line"); done < {0}
fi
is_protected() {{
  local line
  for line in "${{protected[@]}}"; do [[ $1 == {1} ]] && return 0; done
  return 1
}}
)",
                     kProtectedAppsFile, pattern);
}

// What differs between the package tools in the removal.
struct PackageRemoval {
  std::string_view pattern;  // of one protected line, as is_protected applies it
  std::string_view before;
  int iterations;
  std::string_view list;    // one package a line
  std::string_view remove;  // takes the package as its last argument
  std::string_view iterationEnd;
  std::string_view after;
};

constexpr PackageRemoval kDpkgRemoval{
    .pattern = R"("$line")",
    .before = "export DEBIAN_FRONTEND=noninteractive\ndpkg --configure -a\napt-get autoremove -y\n",
    .iterations = 4,
    .list = R"(dpkg-query -W -f='${Package} ${Priority}\n' | awk 'index($0, "required") == 0 || $2 == "" { print $1 }')",
    .remove = "dpkg --purge",
    .iterationEnd = "  rm -f /var/cache/apt/archives/lock /var/lib/dpkg/lock\n"
                    "  dpkg --configure -a\n  apt-get install -fy\n  apt-get autoremove -y\n  apt-get clean\n"
                    "  echo \"Iteration $i completed.\"\n  echo\n",
    .after = "apt-get autoremove -y\ndpkg --configure -a\n",
};

constexpr PackageRemoval kRpmRemoval{
    .pattern = R"("$line"-*)",
    .before = "dnf clean all\n",
    .iterations = 3,
    .list = "rpm -qa",
    .remove = "rpm -e",
    .iterationEnd = "",
    .after = "dnf clean all\n",
};

std::string RemovalScript(const PackageRemoval& tool) {
  // Several passes: a package that another one depends on goes only after it.
  return ProtectedPackages(tool.pattern) + std::string(tool.before) +
         fmt::format(R"(for ((i = 1; i <= {}; i++)); do
  echo "Iteration $i"
  while read -r package <&3; do
    [[ -n $package ]] || continue
    if is_protected "$package"; then echo "Ignoring $package..."; else {} "$package" </dev/null; fi
  done 3< <({})
{}done
)",
                     tool.iterations, tool.remove, tool.list, tool.iterationEnd) +
         std::string(tool.after);
}

// Empties folders without following a link anywhere, the folders themselves included: a
// user's ".cache" that is a link leaves its target alone.
constexpr char kEmptyFolders[] = "empty() { find -P \"$@\" -mindepth 1 -delete 2>/dev/null; }\n";

std::string BrowserStarts(std::chrono::seconds limit) {
  // A browser that does not end by itself would hold up the rest of the wipe.
  std::string starts;
  for (const char* browser : {"firefox --new-instance", "chromium-browser", "brave-browser"}) {
    starts += fmt::format("timeout -k 5 {} {} --headless --disk-cache-dir=/dev/null --disk-cache-size=0 "
                          ">/dev/null 2>&1 </dev/null\n",
                          limit.count(), browser);
  }
  return starts;
}

}  // namespace

std::string SSHLockdownScript() {
  return "sed -i -E -e 's/(PasswordAuthentication|ChallengeResponseAuthentication|UsePAM) yes/\\1 no/g' "
         "-e 's/PermitRootLogin yes/PermitRootLogin no/g' /etc/ssh/sshd_config\n"
         "service ssh restart\n";
}

std::string LockUsersScript() {
  return fmt::format(R"(if [[ $EUID -ne 0 ]]; then
  echo "This script must be run as root."
  exit 1
fi
{} | while IFS= read -r account; do
  passwd --lock "$account" </dev/null
  echo "Disabled user: $account"
done
)",
                     kFourDigitAccounts);
}

std::string RemoveSnapsScript() {
  return R"(for pass in 1 2 3; do
  revisions=$(snap list --all 2>/dev/null | tail -n +2 | awk '{ print $1, $3 }')
  [[ -n $revisions ]] || break
  while read -r name revision <&3; do
    snap disable "$name" </dev/null
    snap remove --purge "$name" --revision="$revision" </dev/null
  done 3<<<"$revisions"
done
)";
}

std::string RemoveContainersScript() {
  return R"(mapfile -t containers < <(docker ps -aq)
if ((${#containers[@]})); then
  docker stop "${containers[@]}"
  docker rm "${containers[@]}"
fi
mapfile -t images < <(docker images -aq)
if ((${#images[@]})); then docker rmi "${images[@]}"; fi
echo "All Docker containers stopped and images removed."
)";
}

std::string RemoveWiFiScript() {
  // By uuid, from the terse listing: a connection's name may hold blanks or colons.
  return R"(nmcli -t -f UUID,TYPE connection show | while IFS=: read -r uuid type; do
  case $type in
    802-11-wireless | wifi) nmcli connection delete uuid "$uuid" </dev/null ;;
  esac
done
)";
}

std::string DeleteUsersScript() {
  return fmt::format("{} | while IFS= read -r account; do userdel -rf \"$account\" </dev/null; done\n",
                     kFourDigitAccounts);
}

std::string ProductRemovalScript() {
  // One of the two package tools is missing on each platform and fails harmlessly.
  return fmt::format("dpkg --purge {0}\nrpm -e {0}\n{1}\n", kProductPackage, kProductRemovalScript);
}

std::string PackageRemovalScript(std::string_view packageTool) {
  if (packageTool == "dpkg") return RemovalScript(kDpkgRemoval);
  if (packageTool == "rpm") return RemovalScript(kRpmRemoval);
  return "";
}

std::string PackageCleanupScript(std::string_view packageTool, std::chrono::seconds browserLimit) {
  if (packageTool == "dpkg") {
    return std::string(kEmptyFolders) +
           "empty /var/tmp\n"
           "empty ~root/snap /var/cache/snapd\n"
           "rm -rf --one-file-system /snap /var/snap /var/lib/snapd\n"
           "apt-get clean\n"
           "empty ~root/.cache/thumbnails\n"
           "empty /tmp\n"
           "docker system prune -af --volumes\n" +
           BrowserStarts(browserLimit) +
           "journalctl --vacuum-time=7d\n"
           "apt-get autoremove --purge\n";
  }
  if (packageTool == "rpm") {
    return std::string(kEmptyFolders) +
           "empty /tmp /var/tmp\n"
           "dnf clean all\n"
           "yum clean all\n"
           "journalctl --vacuum-time=1d\n"
           "package-cleanup --oldkernels --count=1\n"
           "for home in /home/*/; do empty \"${home}.cache\" \"${home}.thumbnails\"; done\n"
           "empty /var/cache\n"
           "find -P /var/log -type f -name '*.log' -delete\n";
  }
  return "";
}

}  // namespace devicewipe
