/*
 * Reads the uptime from the kernel and decides from it whether a begun device wipe resumes and
 * whether the start-up sensors run; it also starts the wipe tool and records the device's
 * identity. Both decisions take the uptime as a callable and ask for it only after the stored
 * condition holds. The identity work runs as one raised section from the first lookup to the last
 * write.
 */
#include "qenDuvoAgent/agent/startup_chores.h"

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/filesystemutil/read.h"
#include "commonUtils/processutil/process.h"
#include "databaseutil/handle.h"
#include "datainterface/agentsettings.h"
#include "datainterface/deviceid.h"
#include "datainterface/genericdata.h"
#include "logger/logger.h"
#include "qenDuvoAgent/agent/raised.h"
#include "qenDuvoAgent/sensor/sensor.h"

#include <charconv>

namespace agent {
namespace {

constexpr int64_t kBootWindowSec = 120;

}  // namespace

int64_t getLastRebootSec() {
  // "<seconds>.<fraction> <idle seconds>": the whole seconds before the point.
  auto [uptime, err] = filesystemutil::ReadWholeFile("/proc/uptime");
  if (err) {
    logger::W("getLastRebootSec: {}", err);
    return 0;
  }
  int64_t seconds = 0;
  const char* end = uptime.data() + uptime.size();
  const auto [rest, parseErr] = std::from_chars(uptime.data(), end, seconds);
  // from_chars stops at the first character that is no digit: "119.99 4711.20" gives 119 with
  // `rest` on the point, while "119 4711" stops at a blank and gives 0. Empty text fails to parse.
  // The test against `end` must come before `*rest` is read.
  return parseErr == std::errc() && rest != end && *rest == '.' ? seconds : 0;
}

bool shortlyAfterBoot(int64_t uptimeSec) { return uptimeSec < kBootWindowSec; }

bool isDeviceWipeInProgress(const Uptime& uptime) {
  // The stored status first: the uptime matters only when a wipe was begun.
  const int32_t status = datainterface::GetDeviceWipeStatus();
  return (status == 1 || status == 2) && shortlyAfterBoot(uptime());
}

errorutil::Error triggerDeviceWipe() {
  processutil::Process wipe;
  wipe.AppPath = errorutil::JoinPath({configutil::BinDirectory(), "qenDuvoUtil"});
  wipe.Args = {"devicewipe"};
  wipe.User = "root";
  wipe.Detach = true;
  return wipe.Start();
}

errorutil::Error triggerStartupSensors(const Uptime& uptime) {
  if (!datainterface::IsEnrolled() || !shortlyAfterBoot(uptime())) return {};
  auto err = sensor::ExecuteSensors("Startup");
  if (err) logger::E("triggerStartupSensors: {}", err);
  return err;
}

void updateDeviceInfo() {
  Raised([] {
    (void)datainterface::GetSerialNumberWithDb();
    // A stored id is kept for good: nothing is generated or written when there is one.
    if (!datainterface::GetDeviceID().empty()) return;
    // The generator may return a good id together with its failure to write the id file.
    auto [id, err] = datainterface::GenerateDeviceID();
    if (err) logger::E("updateDeviceInfo: {}", err);
    auto [handle, handleErr] = databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
    if (handleErr || handle->Initialize()) return;
    (void)handle->Delete("DeviceID");
    if (auto insertErr = handle->Insert(databaseutil::KeyValue{"DeviceID", id})) {
      logger::E("updateDeviceUDID: {}", insertErr);
    }
  });
}

}  // namespace agent
