#pragma once
// The agent's recurring work as named scheduler jobs: the default schedule, the run-now
// requests of the command socket, and the callbacks, each of which records its run.

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/sampler/sampler.h"
#include "qenDuvoAgent/scheduler/schedule_entry.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace agent {

// Job names; each is also the task-history row its runs write, except where said.
inline constexpr char kBeaconJob[] = "qen_beacon";
inline constexpr char kSampleJob[] = "qen_sample";
inline constexpr char kSensorSyncJob[] = "qen_sensorSync";
inline constexpr char kSensorSyncNowJob[] = "qen_sensorSyncNow";  // writes "qen_sensorSync"
inline constexpr char kDSMClientSyncJob[] = "qen_dsmClientSync";
inline constexpr char kEnforceCustomConfigJob[] = "qen_enforceCustomConfig";
inline constexpr char kEnforceManagedAppsJob[] = "qen_enforceManagedApps";
inline constexpr char kDuvoUpgradeJob[] = "qen_duvoUpgrade";
inline constexpr char kSyncJob[] = "qen_sync";  // writes no row

// The jobs of the default schedule for the current settings and feature flags, in the order
// of registration, before their start jitter. `fresh` is true at start-up: the check-in, the
// sample and the resource sync then start afresh instead of keeping their stored rhythm.
std::vector<scheduler::ScheduleEntry> defaultSchedule(bool fresh, int64_t now);
// Registers the default schedule; a job that cannot be registered is logged and skipped.
void populateDefaultSchedule(bool fresh);

// Run-now requests: each replaces the job of its name with one that runs at once.
errorutil::Error beaconNow();
errorutil::Error sampleNow(std::vector<sampler::SampleType> kinds);
errorutil::Error syncSensorNow(std::vector<std::string> versionIDs);
void syncNow();
errorutil::Error syncDSMClientNow();
errorutil::Error checkUpgradeNow();

// Job callbacks.
errorutil::Error sendBeacon(const scheduler::ScheduleEntry& entry);
errorutil::Error sendSample(const scheduler::ScheduleEntry& entry);
errorutil::Error syncSensor(const scheduler::ScheduleEntry& entry);
errorutil::Error refreshSingleSensor(const scheduler::ScheduleEntry& entry);
errorutil::Error enforceCustomConfigManifest(const scheduler::ScheduleEntry& entry);
errorutil::Error enforceManagedAppsInstallation(const scheduler::ScheduleEntry& entry);
errorutil::Error dsmClientSync(const scheduler::ScheduleEntry& entry);
errorutil::Error checkDuvoUpgrade(const scheduler::ScheduleEntry& entry);
// One drain of the server's command queue under the command-sync lock.
errorutil::Error fetchCommands();

// Serialises drains of the command queue from the check-in job and from "qen_sync".
std::mutex& CommandSyncLock();

// Asks the agent, through its own command socket, for a restart, from a task of its own: the
// restart waits for running jobs, so the job that asks must not wait for it.
void requestRestart();

}  // namespace agent
