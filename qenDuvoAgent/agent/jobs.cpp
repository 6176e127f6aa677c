/*
 * Turns the current settings, feature flags and stored history rows into scheduler entries, and
 * holds the callbacks those entries run. An entry carries its arguments in an untyped slot, so the
 * type stored when it is built must match the cast in its callback. Recurring callbacks take the
 * start time first, do their work, then write a history row whether or not it succeeded. On the
 * next schedule build that row can supply the next run time, which is how a job keeps its rhythm
 * across restarts. Draining the command queue writes no row of its own.
 */
#include "qenDuvoAgent/agent/jobs.h"

#include "datainterface/agentsettings.h"
#include "datainterface/featureflags.h"
#include "datainterface/storedlists.h"
#include "logger/logger.h"
#include "qenDuvoAgent/agent/raised.h"
#include "qenDuvoAgent/agent/task.h"
#include "qenDuvoAgent/agent/taskhistory.h"
#include "qenDuvoAgent/application/application.h"
#include "qenDuvoAgent/beacon/beacon.h"
#include "qenDuvoAgent/commandprocessor/commandprocessor.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/dsmClient/dsmClient.h"
#include "qenDuvoAgent/puppet/puppet.h"
#include "qenDuvoAgent/scheduler/scheduler.h"
#include "qenDuvoAgent/sensor/sensor.h"
#include "qenDuvoAgent/upgrader/upgrader.h"

#include <any>

namespace agent {
namespace {

using scheduler::ScheduleEntry;
using scheduler::Type;

constexpr int kDSMClientNowMinutes = 240;
constexpr int kUpgradeMinutes = 1440;
constexpr int kUpgradeJitterSec = 30;
constexpr int64_t kFirstUpgradeDelaySec = 300;

// Writes the row of a run that started at `start`.
void Record(std::string name, int32_t intervalMinutes, int64_t start, bool succeeded,
            std::string transactionID = {}) {
  // The next run counts from the start of the run, not its end: a start of 1000 with 15 minutes
  // gives 1900. Widening the interval before multiplying keeps the product out of 32-bit
  // arithmetic.
  addTaskHistory({.Name = std::move(name),
                  .Interval = intervalMinutes,
                  .LastRunTime = start,
                  .NextRunTime = start + int64_t{intervalMinutes} * 60,
                  .LastStatus = succeeded ? 1 : 0,
                  .LastTransactionID = std::move(transactionID)});
}

// Leaves the next run time and the jitter at their defaults, which the run-now requests rely on to
// start at once.
ScheduleEntry Every(const char* name, int minutes, scheduler::scheduleCallBackFn callback,
                    std::any args = {}) {
  return {.SType = Type::Minutes, .JobName = name, .Args = std::move(args),
          .Callback = std::move(callback), .Minutes = minutes};
}

// A recurring job with a start jitter, continuing the rhythm of its stored row when asked.
ScheduleEntry Jittered(const char* name, int minutes, int jitterSec, bool keepRhythm, int64_t now,
                       scheduler::scheduleCallBackFn callback, std::any args = {}) {
  ScheduleEntry entry = Every(name, minutes, std::move(callback), std::move(args));
  entry.RandomiseStartSec = jitterSec;
  if (keepRhythm) {
    // A failed lookup leaves the next run time at its default, so a job without a row starts as a
    // fresh one does.
    auto [row, err] = datainterface::GetTaskHistory(name);
    if (!err) entry.NextRunTime = calculateNextRunTime(row, minutes, now);
  }
  return entry;
}

// Without a stored row the first check waits 300 seconds from now instead of running at once; with
// one, the stored rhythm decides, even at start-up.
ScheduleEntry UpgradeJob(int64_t now) {
  auto [row, err] = datainterface::GetTaskHistory(kDuvoUpgradeJob);
  ScheduleEntry entry = Every(kDuvoUpgradeJob, kUpgradeMinutes, checkDuvoUpgrade);
  entry.RandomiseStartSec = kUpgradeJitterSec;
  entry.NextRunTime = err ? now + kFirstUpgradeDelaySec : calculateNextRunTime(row, kUpgradeMinutes, now);
  return entry;
}

bool UpgradeJobWanted() {
  return datainterface::IsDuvoAutoUpgradeEnabled() && datainterface::IsEnrolled();
}

// Registers the entry; a refusal is logged under `caller` and returned.
errorutil::Error Add(const ScheduleEntry& entry, std::string_view caller) {
  auto err = scheduler::AddJob(entry);
  if (err) logger::E("{}: {}", caller, err);
  return err;
}

// A sensor run, raised; its row keeps the transaction id of the report the run sent, which
// the next report names as its predecessor.
template <typename Run>
errorutil::Error SensorRun(const ScheduleEntry& entry, std::string_view caller, Run run) {
  // Both sensor callbacks write the same row, whatever the entry is called, so scheduled and
  // run-now reports share one chain of transaction ids. A failed run stores an empty id, which
  // makes the next report start a new chain.
  const int64_t start = UnixNow();
  auto [transactionID, err] = Raised(run);
  if (err) logger::I("{}: failure in sensor sync error {}", caller, err);
  Record(kSensorSyncJob, entry.Minutes, start, !err, err ? std::string() : transactionID);
  return err;
}

}  // namespace

// The function-local static is created once, on first use and thread-safely, so every caller gets
// the same mutex.
std::mutex& CommandSyncLock() {
  static std::mutex lock;
  return lock;
}

std::vector<ScheduleEntry> defaultSchedule(bool fresh, int64_t now) {
  const int beaconMinutes = datainterface::GetBeaconInterval();
  const int transmitMinutes = datainterface::GetSampleTransmitInterval();
  const int beaconDelay = datainterface::GetBeaconStartDelay();
  const int transmitDelay = datainterface::GetTransmitStartDelay();
  std::vector<ScheduleEntry> jobs;
  // An interval of zero or less leaves its jobs out altogether; the transmit interval governs the
  // whole block below, while the upgrade job depends on neither interval.
  if (beaconMinutes > 0) {
    jobs.push_back(Jittered(kBeaconJob, beaconMinutes, beaconDelay, !fresh, now, sendBeacon));
  }
  if (transmitMinutes > 0) {
    jobs.push_back(Jittered(kSampleJob, transmitMinutes, transmitDelay, !fresh, now, sendSample,
                            std::vector<sampler::SampleType>{sampler::SampleType::All}));
    // Passes true rather than !fresh, so this job keeps its stored rhythm even at start-up, as do
    // the custom config and managed apps jobs below.
    jobs.push_back(Jittered(kSensorSyncJob, transmitMinutes, transmitDelay, true, now, syncSensor,
                            sensor::ReportType::ReportScheduled));
    if (datainterface::IsFeatureEnabled("DSMDifferentialAction")) {
      jobs.push_back(Jittered(kDSMClientSyncJob, transmitMinutes, transmitDelay, !fresh, now, dsmClientSync));
    }
    if (datainterface::IsFeatureEnabled("CustomConfigEnhancement")) {
      jobs.push_back(Jittered(kEnforceCustomConfigJob, transmitMinutes, transmitDelay, true, now,
                              enforceCustomConfigManifest));
    }
    if (datainterface::IsFeatureEnabled("AppManagement")) {
      jobs.push_back(Jittered(kEnforceManagedAppsJob, transmitMinutes, transmitDelay, true, now,
                              enforceManagedAppsInstallation));
    }
  }
  if (UpgradeJobWanted()) jobs.push_back(UpgradeJob(now));
  return jobs;
}

// The clock is read once, so all entries are planned against the same moment. A refused entry does
// not stop the ones after it.
void populateDefaultSchedule(bool fresh) {
  for (const ScheduleEntry& entry : defaultSchedule(fresh, UnixNow())) {
    (void)Add(entry, entry.JobName == kDuvoUpgradeJob ? "addDuvoUpgradeJob" : "populateDefaultSchedule");
  }
}

// The new entry recurs at the configured interval after its immediate run, so replacing the
// scheduled check-in does not end it. The scheduler refuses an interval of 0 as invalid, and that
// error goes back to the caller.
errorutil::Error beaconNow() {
  return Add(Every(kBeaconJob, datainterface::GetBeaconInterval(), sendBeacon), "beaconNow");
}

// A refusal is returned without being logged here, unlike in beaconNow.
errorutil::Error sampleNow(std::vector<sampler::SampleType> kinds) {
  return scheduler::AddJob(
      Every(kSampleJob, datainterface::GetSampleTransmitInterval(), sendSample, std::move(kinds)));
}

// Uses a job name of its own, so the recurring sensor job stays registered with its rhythm. An
// empty list asks for a full report; otherwise the ids go to refreshSingleSensor, which expects
// exactly this vector type.
errorutil::Error syncSensorNow(std::vector<std::string> versionIDs) {
  const int minutes = datainterface::GetSampleTransmitInterval();
  if (versionIDs.empty()) {
    return Add(Every(kSensorSyncNowJob, minutes, syncSensor, sensor::ReportType::ReportFull), "syncSensorNow");
  }
  return Add(Every(kSensorSyncNowJob, minutes, refreshSingleSensor, std::move(versionIDs)), "syncSensorNow");
}

// A request that arrives while a drain job is running is dropped, not queued. A beacon interval
// below 1 turns these requests off as well.
void syncNow() {
  if (scheduler::IsJobRunning(kSyncJob)) {
    logger::D("syncNow: Job {} already running, skipping", kSyncJob);
    return;
  }
  if (datainterface::GetBeaconInterval() < 1) return;
  ScheduleEntry entry{.SType = Type::Once, .JobName = kSyncJob, .Callback = [](const ScheduleEntry&) {
                        auto err = fetchCommands();
                        if (err) logger::E("syncNow: {}", err);
                        return err;
                      }};
  (void)Add(entry, "syncNow");
}

// With the feature off or the device not enrolled this does nothing and reports success. The
// replacement job recurs every 240 minutes instead of at the transmit interval, and its row
// records 240.
errorutil::Error syncDSMClientNow() {
  if (!datainterface::IsFeatureEnabled("DSMDifferentialAction") || !datainterface::IsEnrolled()) return {};
  return scheduler::AddJob(Every(kDSMClientSyncJob, kDSMClientNowMinutes, dsmClientSync));
}

// With automatic upgrades off, the check runs once and does not recur; with them on, it replaces
// the daily job.
errorutil::Error checkUpgradeNow() {
  ScheduleEntry entry = Every(kDuvoUpgradeJob, kUpgradeMinutes, checkDuvoUpgrade);
  if (!datainterface::IsDuvoAutoUpgradeEnabled()) entry.SType = Type::Once;
  return scheduler::AddJob(entry);
}

// Commands are fetched only after a successful check-in, and a failed fetch is logged without
// marking the check-in as failed. The row takes its interval from the setting, not from the entry.
errorutil::Error sendBeacon(const ScheduleEntry&) {
  logger::I("sendbeacon ++");
  const int64_t start = UnixNow();
  const int32_t interval = datainterface::GetBeaconInterval();
  auto err = beacon::SendBeacon();
  if (err) {
    logger::E("sendBeacon: {}", err);
  } else if (auto drainErr = fetchCommands()) {
    logger::E("sendBeacon: {}", drainErr);  // the check-in itself succeeded
  }
  Record(kBeaconJob, interval, start, !err);
  logger::I("sendBeacon--");
  return err;
}

errorutil::Error sendSample(const ScheduleEntry& entry) {
  const int64_t start = UnixNow();
  const int32_t interval = datainterface::GetSampleTransmitInterval();
  // The cast throws std::bad_any_cast if the entry holds another type, so whoever builds a sample
  // entry must pass a vector of SampleType. The reference avoids a copy and stays valid because
  // the entry outlives the call.
  const auto& kinds = std::any_cast<const std::vector<sampler::SampleType>&>(entry.Args);
  auto err = Raised([&] { return sampler::CollectAndTransmitSample(kinds); });
  if (err) logger::E("sendSample: failed, error : {}", err);
  Record(kSampleJob, interval, start, !err);
  return err;
}

errorutil::Error syncSensor(const ScheduleEntry& entry) {
  // Entries for this callback must carry a ReportType; a list of version ids belongs to
  // refreshSingleSensor.
  const auto mode = std::any_cast<sensor::ReportType>(entry.Args);
  return SensorRun(entry, "syncSensor", [mode] { return sensor::SyncSensor(mode); });
}

errorutil::Error refreshSingleSensor(const ScheduleEntry& entry) {
  const auto& versionIDs = std::any_cast<const std::vector<std::string>&>(entry.Args);
  return SensorRun(entry, "refreshSingleSensor", [&] { return sensor::RefreshSingleSensor(versionIDs); });
}

errorutil::Error enforceCustomConfigManifest(const ScheduleEntry& entry) {
  const int64_t start = UnixNow();
  auto err = Raised(puppet::ReapplyManifest);
  if (err) logger::E("enforceCustomConfigManifest: puppet: {}", err);
  Record(kEnforceCustomConfigJob, entry.Minutes, start, !err);
  return err;
}

errorutil::Error enforceManagedAppsInstallation(const ScheduleEntry& entry) {
  const int64_t start = UnixNow();
  // The scan and the enforcement run in that order within one raised call; only the enforcement's
  // error decides the recorded status.
  auto err = Raised([] {
    sampler::ScanManagedApps();
    return application::AppManager().EnforceManagedApps();
  });
  if (err) logger::E("enforceManagedAppsInstallation: AppManager: {}", err);
  Record(kEnforceManagedAppsJob, entry.Minutes, start, !err);
  return err;
}

// The restart flag is honoured even when the sync also returned an error. The row is written
// before the restart is requested, so the run is on record by then.
errorutil::Error dsmClientSync(const ScheduleEntry& entry) {
  const int64_t start = UnixNow();
  auto [restart, err] = Raised(dsmClient::SyncEntitlement);
  if (err) {
    err = errorutil::Wrap("dsmClient", err);
    logger::E("{}", err);
  }
  // The row keeps the transaction id that another writer stored in it.
  auto [row, readErr] = datainterface::GetTaskHistory(kDSMClientSyncJob);
  // Record replaces the id along with the rest, so the stored one is read after the sync and
  // passed back in; otherwise it would be blanked.
  Record(kDSMClientSyncJob, entry.Minutes, start, !err, readErr ? std::string() : row.LastTransactionID);
  if (restart) requestRestart();
  return err;
}

errorutil::Error checkDuvoUpgrade(const ScheduleEntry& entry) {
  const int64_t start = UnixNow();
  auto err = Raised([] { return upgrader::Upgrader().CheckForUpgrades(); });
  if (err) logger::E("checkDuvoUpgrade: {}", err);
  Record(kDuvoUpgradeJob, entry.Minutes, start, !err);
  return err;
}

// Hands over the shared mutex itself rather than holding it around the call, so the locking is
// left to SyncCommands.
errorutil::Error fetchCommands() {
  return Raised([] { return commandprocessor::SyncCommands(CommandSyncLock()); });
}

// The caller gets no result: a failed request shows up only in the log.
void requestRestart() {
  StartTask("dsmClientSync", [] {
    if (auto err = commandsocket::ExecuteDuvoCommand("StartService", "restart")) logger::E("dsmClientSync: {}", err);
  });
}

}  // namespace agent
