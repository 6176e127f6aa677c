/*
 * Carries out the command that fetchCommand loaded, choosing by its type. Queries send samples,
 * profile commands pass on the payload, and a few types only raise a flag in Pending() for
 * RunPendingActions to act on once the drain is over. The result tells SyncCommands which status
 * to report with the next fetch: true for success, an error for failure, and false without an
 * error for an unknown type.
 */
#include <fmt/ranges.h>

#include "commonUtils/tandroutil/tandroutil.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/commandprocessor/actions.h"
#include "qenDuvoAgent/commandprocessor/command.h"
#include "qenDuvoAgent/commandprocessor/pending.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/profile/profile.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace commandprocessor {
namespace {

using sampler::SampleType;

errorutil::Error Sample(std::vector<SampleType> types) { return sampler::CollectAndTransmitSample(types); }

// The profile's answer decides the pending service restart, whatever an earlier profile
// command of the drain asked for; the profile samples go out even when it failed.
errorutil::Error ApplyProfile(std::string_view document, profile::Action action) {
  profile::Profile profile;
  auto [restart, err] = profile.Process(document, action);
  Pending().serviceRestart = restart;
  sendCustomSample(profile.IsCertPayload);
  return err;
}

}  // namespace

errorutil::Result<bool> deviceCommand::processCommand() {
  const logger::Trace trace("deviceCommand: processCommand");
  errorutil::Error err;
  switch (type) {
    case DeviceWipe:
      // A failed unregistration is only logged, and the wipe goes ahead without it.
      if (auto unregistered = tandroutil::UnregisterWithTandro()) {
        logger::E("deviceCommand: processCommand: {}", unregistered);
      }
      // Only a flag is raised here, so the next fetch can report success before the wipe starts.
      Pending().deviceWipe = true;
      if (auto recorded = setDeviceWipeStatus()) logger::E("deviceCommand: processCommand: {}", recorded);
      return {true, {}};
    case DeviceInfoQuery:
      err = Sample({SampleType::SystemV4, SampleType::Memory, SampleType::NetworkAdapter, SampleType::NetworkWLANV2,
                    SampleType::DeviceCapability});
      break;
    case LockDevice:
      err = lockLoginSessions();
      break;
    case AppListQuery:
      err = Sample({SampleType::ApplicationListV2, SampleType::ManagedAppList});
      break;
    case CertificateListQuery:
      err = Sample({SampleType::CertificateList});
      break;
    case InstallProfile:
      err = ApplyProfile(payload, profile::Action::Install);
      break;
    case ProfileListQuery:
      err = Sample({SampleType::ProfileList});
      break;
    case RemoveProfile:
      err = ApplyProfile(payload, profile::Action::Remove);
      break;
    case SecurityInfoQuery:
      err = Sample({SampleType::SecurityInformation});
      break;
    case EnterpriseWipe:
      // Also reached when fetchCommand turns a 401 into this type; then no further fetch reports
      // the outcome.
      if (auto unregistered = tandroutil::UnregisterWithTandro()) logger::E("processCommand: {}", unregistered);
      Pending().uninstall = true;
      return {true, {}};
    case RestartDevice:
    case RestartDeviceToo:
      Pending().reboot = true;
      return {true, {}};
    case UserInfoUpdate:
      err = updateUserInfo(currentUser, currentLocationGroup);
      if (err) logger::E("processCommand: failed to update user and OG info, error {}", err);
      break;
    case StartRemoteManagement:
      err = tandroutil::handleStartRemoteManagement();
      break;
    case RegisterRemoteManagement:
      err = tandroutil::handleRegisterRemoteManagementCmd(payload);
      break;
    case SyncSensorCommand:
      // The ids travel as one argument split by spaces: versionIDs a and b become "a b", and no
      // ids give an empty argument.
      err = commandsocket::ExecuteDuvoCommand("SyncSensor", fmt::format("{}", fmt::join(versionIDs, " ")));
      break;
    default:
      logger::E("Command Type : '{}' not identified!!!", type);
      // No error, so the status stays at kStatusNone from reset and the next fetch reports neither
      // success nor failure.
      return {false, {}};
  }
  if (err) return {false, errorutil::Wrap("processCommand", err)};
  return {true, {}};
}

}  // namespace commandprocessor
