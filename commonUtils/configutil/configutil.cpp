/*
 * Binds each directory accessor to a slot and a default, and passes both to one resolver shared by
 * the whole process. The resolver is built at the first accessor call, and it uses the default
 * only when its own sources fail.
 */
#include "commonUtils/configutil/configutil.h"

#include "commonUtils/configutil/resolver.h"
#include "commonUtils/errorutil/path.h"

namespace configutil {
namespace {

constexpr std::string_view kInstallRoot = "/opt/obrinth/qen-duvo/";

Resolver& ProcessResolver() {
  static Resolver resolver;
  return resolver;
}

std::string Resolve(Slot slot, std::string_view name) {
  return ProcessResolver().Resolve(slot, errorutil::JoinPath({kInstallRoot, name}));
}

}  // namespace

std::string HomeDirectory() { return Resolve(Slot::Home, ""); }
std::string IPCDirectory() { return Resolve(Slot::IPC, ""); }
std::string BinDirectory() { return Resolve(Slot::Bin, "bin"); }
std::string DataDirectory() { return Resolve(Slot::Data, "data"); }
std::string ConfigDirectory() { return Resolve(Slot::Config, "config"); }
std::string ShareDirectory() { return Resolve(Slot::Share, "share"); }
// Logs and extras go straight to the resolver because their defaults lie outside the install root,
// which the local Resolve puts in front of its name.
std::string LogDirectory() { return ProcessResolver().Resolve(Slot::Logs, "/var/log/qen-duvo"); }
std::string ExtrasDirectory() {
  return ProcessResolver().Resolve(Slot::Extras, "/var/opt/obrinth/qen-duvo");
}

errorutil::Result<std::string> PathIn(const std::string& directory, std::string_view name) {
  if (directory.empty()) return {{}, errorutil::Errorf("configutil", "no directory is set for {}", name)};
  return {errorutil::JoinPath({directory, name}), {}};
}

}  // namespace configutil
