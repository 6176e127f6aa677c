/*
 * Carries out the local effects of commands: a shell script that locks sessions, values written to
 * the database, and samples sent. The functions share no state and can be called in any order.
 * Failures go back to the caller under the function's own prefix, except in sendCustomSample,
 * which returns nothing and logs them.
 */
#include "qenDuvoAgent/commandprocessor/actions.h"

#include <string>
#include <vector>

#include "commonUtils/processutil/process.h"
#include "databaseutil/handle.h"
#include "datainterface/genericdata.h"
#include "logger/logger.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace commandprocessor {
namespace {

// The handle is returned even beside an error, so callers must test err before they use it.
errorutil::Result<std::unique_ptr<databaseutil::IDBHandleFactory>> GenericData() {
  auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
  if (!err) err = handle->Initialize();
  return {std::move(handle), err};
}

// Updates the key, or inserts it when the update fails.
errorutil::Error Store(databaseutil::IDBHandleFactory& handle, const std::string& key, std::string_view value) {
  const databaseutil::KeyValue pair{key, std::string(value)};
  // A set error converts to true, so this returns when the update went through. The update's own
  // error is dropped; the caller sees the insert's.
  if (!handle.Update(pair)) return {};
  return handle.Insert(pair);
}

}  // namespace

errorutil::Error lockLoginSessions() {
  processutil::Process shell;
  shell.AppPath = "/bin/bash";
  shell.Args = {"-c", core::kLockSessionsScript};
  const processutil::RunResult run = shell.Run();
  if (run.err) {
    errorutil::Error err =
        errorutil::Errorf("lockLoginSessions", "failed to logout user session, {}::{}", run.err, run.errOut);
    logger::E("{}", err);
    return err;
  }
  logger::I("lockLoginSessions: successfully logged out all user sessions");
  return {};
}

errorutil::Error setDeviceWipeStatus() {
  constexpr std::string_view kPrefix = "setDeviceWipeStatus";
  return errorutil::Wrap(kPrefix, datainterface::SetDeviceWipeStatus(1, kPrefix));
}

errorutil::Error updateUserInfo(std::string_view user, std::string_view group) {
  constexpr std::string_view kPrefix = "updateUserInfo";
  if (user.empty() || group.empty()) return errorutil::Errorf(kPrefix, "empty userName/GroupID");
  auto [handle, err] = GenericData();
  // The user is written only after the group was stored, so a failure here leaves CurrentUser as
  // it was.
  if (!err) err = Store(*handle, "CurrentGroupID", group);
  if (!err) err = Store(*handle, "CurrentUser", user);
  return errorutil::Wrap(kPrefix, err);
}

void sendCustomSample(bool isCertPayload) {
  // With isCertPayload set, both lists go out in one call.
  std::vector<sampler::SampleType> types{sampler::SampleType::ProfileList};
  if (isCertPayload) types.push_back(sampler::SampleType::CertificateList);
  if (auto err = sampler::CollectAndTransmitSample(types)) logger::E("sendCustomSample: {}", err);
}

}  // namespace commandprocessor
