/*
 * Runs the sensor entry points one at a time under a process-wide lock, each on a working set of
 * stored definitions that is loaded at the start and emptied at the end. A scheduled or full sync
 * gets the assigned list, fetches definitions, runs the "Schedule" sensors and reports; the
 * on-demand mode goes straight to the report. A refresh does this for named versions alone, and a
 * trigger run ends without a report.
 */
#include "qenDuvoAgent/sensor/sensor.h"

#include <mutex>

#include "logger/logger.h"
#include "qenDuvoAgent/sensor/handler.h"

namespace sensor {
namespace {

// One call at a time, process-wide: a report writes back every definition of its working
// set, which would overwrite a result that an overlapping call stored in the meantime.
std::mutex& SensorLock() {
  static std::mutex lock;
  return lock;
}

// The working set of one call, loaded first and emptied on every way out.
struct WorkingSet {
  WorkingSet() { handler.initialize(); }
  ~WorkingSet() { handler.clean(); }
  WorkingSet(const WorkingSet&) = delete;
  WorkingSet& operator=(const WorkingSet&) = delete;

  definitionHandler handler;
};

}  // namespace

errorutil::Result<std::string> SyncSensor(ReportType reportType) {
  constexpr std::string_view kPrefix = "sensor.SyncSensor";
  // Declared before the working set and so released after it: the set is emptied while the lock is
  // still held.
  const std::lock_guard lock(SensorLock());
  WorkingSet set;
  definitionHandler& handler = set.handler;
  if (reportType == ReportType::ReportScheduled || reportType == ReportType::ReportFull) {
    // A failed list ends the sync here. Taken for an empty one, it would delete the local sensors.
    auto [assigned, err] = getMetaData();
    if (err) {
      err = errorutil::Wrap(kPrefix, err);
      logger::E("{}", err);
      return {{}, err};
    }
    // Logged only, so that the sensors already held still run and report.
    if (auto fetchErr = handler.fetchDefinition(assigned)) logger::E("sensor.SyncSensor: {}", fetchErr);
    if (handler.Size() == 0) {
      logger::I("sensor.SyncSensor: no sensors available on the device");
    } else if (auto runErr = handler.execute("Schedule")) {
      logger::E("sensor.SyncSensor: {}", runErr);
    }
  }
  auto [transactionID, err] = handler.reportSensor(reportType);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  return {std::move(transactionID), {}};
}

errorutil::Result<std::string> RefreshSingleSensor(const std::vector<std::string>& versionIDs) {
  constexpr std::string_view kPrefix = "sensor.RefreshSingleSensor";
  if (versionIDs.empty()) return {{}, errorutil::Errorf(kPrefix, "empty versionUUID")};
  const std::lock_guard lock(SensorLock());
  WorkingSet set;
  definitionHandler& handler = set.handler;
  for (const std::string& versionID : versionIDs) {
    if (handler.Held(versionID)) continue;
    auto [definition, err] = getDefinition("devicesensors/" + versionID + "/definition");
    if (err) {
      // Goes out with the report's log; the remaining ids are still tried.
      handler.AppendLog("failed to fetch definition " + err.Text());
      continue;
    }
    (void)handler.StoreFetched(versionID, std::move(definition));
  }
  handler.executeSensor(versionIDs);
  auto [transactionID, err] = handler.reportOnDemandSensor(versionIDs);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  return {std::move(transactionID), {}};
}

errorutil::Error ExecuteSensors(std::string_view trigger) {
  constexpr std::string_view kPrefix = "ExecuteSensors";
  if (trigger.empty()) return errorutil::Errorf(kPrefix, "empty argument");
  const std::lock_guard lock(SensorLock());
  WorkingSet set;
  return errorutil::Wrap(kPrefix, set.handler.execute(trigger));
}

}  // namespace sensor
