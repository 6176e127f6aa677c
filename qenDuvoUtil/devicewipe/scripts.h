#pragma once
// The bash scripts of the device wipe, run as root. They are fixed texts: whatever they act on
// (accounts, packages, snaps, containers, connections) they read when they run and pass to
// each program as an argument of its own, never as shell text.

#include <chrono>
#include <string>
#include <string_view>

namespace devicewipe {

inline constexpr char kProtectedAppsFile[] = "/opt/obrinth/qen-duvo/config/ProtectedApps.cfg";
inline constexpr char kTandroRemovalScript[] = "/opt/obrinth/qen-tandro/uninstall.sh";
inline constexpr char kProductRemovalScript[] = "/opt/obrinth/qen-duvo/uninstall.sh";
inline constexpr char kProductPackage[] = "corvane-duvo";

// How long each browser start of the clean-up may take before it is ended.
inline constexpr std::chrono::seconds kBrowserStartLimit{30};

// Password logins over SSH switched off, root's login refused, the SSH service restarted.
std::string SSHLockdownScript();
// "passwd --lock" for every account with a four-digit user id.
std::string LockUsersScript();
// Every snap revision disabled and purged, in up to three passes.
std::string RemoveSnapsScript();
// Every container stopped and removed, every image removed.
std::string RemoveContainersScript();
// Every Wi-Fi connection deleted by its uuid.
std::string RemoveWiFiScript();
// "userdel -rf" for every account with a four-digit user id.
std::string DeleteUsersScript();
// The product's package purged, then its own removal script run.
std::string ProductRemovalScript();

// The removal of every package that is not protected, for "dpkg" or "rpm"; empty for any
// other word.
std::string PackageRemovalScript(std::string_view packageTool);
// The clean-up after the package removal, for "dpkg" or "rpm"; empty for any other word. Each
// browser start is ended after `browserLimit`.
std::string PackageCleanupScript(std::string_view packageTool,
                                 std::chrono::seconds browserLimit = kBrowserStartLimit);

}  // namespace devicewipe
