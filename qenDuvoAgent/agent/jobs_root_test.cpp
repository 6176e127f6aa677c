/*
 * Tests the agent's jobs against a real settings and history store, and in part against a test
 * management server. Planning tests compare the default schedule with expected tuples without
 * running anything. Callback tests call the job functions directly and read back the history row
 * each one writes. The remaining tests start the scheduler, or a whole service in a child process,
 * to check timing, replacement and restart. Fixtures that may start the scheduler stop it in
 * TearDown, so no job carries over into the next test.
 */
#include "commonUtils/httputil/testlimits.h"
#include "commonUtils/httputil/testpauses.h"
#include "commonUtils/processutil/privileges.h"
#include "datainterface/storedlists.h"
#include "datainterface/storetest.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/agent/apicommand.h"
#include "qenDuvoAgent/agent/jobs.h"
#include "qenDuvoAgent/agent/lifecycle.h"
#include "qenDuvoAgent/agent/taskhistory.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/commandsocket/listen.h"
#include "qenDuvoAgent/scheduler/scheduler.h"
#include "qenDuvoAgent/sensor/sensor.h"
#include "tests/mgmtserver/sensors.h"
#include "tests/mgmtserver/trickle.h"
#include "tests/support/enrolled_device.h"
#include "tests/support/sync.h"
#include "tests/support/startable.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <tuple>

namespace agent {
namespace {

using databaseutil::DBTable;
using databaseutil::TaskInfo;

class JobsTest : public datainterface::testing::StoreTest {
 protected:
  // The base SetUp may skip the test, but a skip only returns from that function, so it has to be
  // checked again before going on.
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    processutil::InitPrivileges();
  }
  void TearDown() override { scheduler::Stop(); }

  // These two settings are enough for the device to count as enrolled. The address is one where no
  // server answers, so work that needs the server fails.
  static void Enroll() {
    Setting("Beacon.Server", "127.0.0.1:1");
    Setting("Beacon.AppPath", "/checkin");
  }
  static void Feature(const std::string& name, bool on) { Set(DBTable::FeatureFlag, name, int64_t{on}); }
  // Deletes first so that a test can store the same name twice. The ASSERT macros return from this
  // helper only, not from the calling test.
  static void StoreRow(const TaskInfo& row) {
    auto handle = Handle(DBTable::TaskHistory);
    ASSERT_FALSE(handle->Delete(row.Name));
    ASSERT_FALSE(handle->Insert(row));
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
  // lookup the caller still gets a row to compare.
  static TaskInfo Row(const std::string& name) {
    auto [row, err] = datainterface::GetTaskHistory(name);
    EXPECT_FALSE(err) << name << ": " << err.Text();
    return row;
  }
};

using Planned = std::tuple<std::string, int, int, int64_t>;  // name, minutes, jitter, next run

// Reduces each entry to the comparable fields, since callbacks and arguments have no equality, and
// checks on the way that every planned job recurs by minutes.
std::vector<Planned> Plan(bool fresh, int64_t now) {
  std::vector<Planned> plan;
  for (const auto& entry : defaultSchedule(fresh, now)) {
    EXPECT_EQ(entry.SType, scheduler::Type::Minutes) << entry.JobName;
    plan.emplace_back(entry.JobName, entry.Minutes, entry.RandomiseStartSec, entry.NextRunTime);
  }
  return plan;
}

TEST_F(JobsTest, TheDefaultScheduleFollowsIntervalsDelaysAndFlags) {
  constexpr int64_t kNow = 1'800'000'000;
  // Despite the Sec in the setting names, the values are used as minutes: 15 here becomes an entry
  // of 15 minutes.
  Setting("SKService.BeaconIntervalSec", "15");
  Setting("SKService.TransmitIntervalSec", "60");
  // No delay is set yet, so the jitters of 15 and 30 are the defaults. The next run is 0
  // throughout because the history is empty, including for the jobs that would keep a stored
  // rhythm.
  EXPECT_EQ(Plan(true, kNow), (std::vector<Planned>{
                                  {"qen_beacon", 15, 15, 0},
                                  {"qen_sample", 60, 30, 0},
                                  {"qen_sensorSync", 60, 30, 0},
                                  {"qen_dsmClientSync", 60, 30, 0},
                                  {"qen_enforceCustomConfig", 60, 30, 0},
                                  {"qen_enforceManagedApps", 60, 30, 0},
                              }))
      << "every flag on by default; no upgrade job on a device that is not enrolled";

  Setting("SKService.BeaconStartupDelaySec", "300");
  Setting("SKService.TransmitStartupDelaySec", "45");
  Feature("DSMDifferentialAction", false);
  Feature("CustomConfigEnhancement", false);
  Enroll();
  Setting("EnableAutomaticUpdates", "1");
  // The delays set above replace the default jitters, and the two disabled flags remove their
  // jobs. The upgrade job keeps its own jitter of 30 and, having no row, is planned 300 seconds
  // after kNow.
  EXPECT_EQ(Plan(true, kNow), (std::vector<Planned>{
                                  {"qen_beacon", 15, 300, 0},
                                  {"qen_sample", 60, 45, 0},
                                  {"qen_sensorSync", 60, 45, 0},
                                  {"qen_enforceManagedApps", 60, 45, 0},
                                  {"qen_duvoUpgrade", 1440, 30, kNow + 300},
                              }));

  // An unreadable interval counts like a zero one and drops the check-in. With the upgrade
  // switched off too, nothing is left, although the device is still enrolled.
  Setting("SKService.BeaconIntervalSec", "not a number");
  Setting("SKService.TransmitIntervalSec", "0");
  Setting("EnableAutomaticUpdates", "0");
  EXPECT_TRUE(Plan(true, kNow).empty());
}

TEST_F(JobsTest, ARestartKeepsTheStoredRhythmAndAStartFreshensThreeJobs) {
  const int64_t now = UnixNow();
  // The last run was ten minutes ago, so an hourly job that keeps its rhythm is next due at last +
  // 3600, which is 50 minutes from now.
  const int64_t last = now - 600;
  Setting("SKService.BeaconIntervalSec", "60");
  Setting("SKService.TransmitIntervalSec", "60");
  Enroll();
  Setting("EnableAutomaticUpdates", "1");
  for (const char* name : {"qen_beacon", "qen_sample", "qen_sensorSync", "qen_dsmClientSync",
                           "qen_enforceCustomConfig", "qen_enforceManagedApps"}) {
    // The stored interval equals the configured one, which is what lets the row's next run time
    // carry over.
    StoreRow({.Name = name, .Interval = 60, .LastRunTime = last, .NextRunTime = last + 3600});
  }
  StoreRow({.Name = "qen_duvoUpgrade", .Interval = 1440, .LastRunTime = last, .NextRunTime = last + 86400});

  std::map<std::string, int64_t> restart, start;
  for (const auto& [name, minutes, jitter, next] : Plan(false, now)) restart[name] = next;
  for (const auto& [name, minutes, jitter, next] : Plan(true, now)) start[name] = next;
  // With fresh false, every job takes its next run from its row.
  EXPECT_EQ(restart, (std::map<std::string, int64_t>{{"qen_beacon", last + 3600},
                                                     {"qen_sample", last + 3600},
                                                     {"qen_sensorSync", last + 3600},
                                                     {"qen_dsmClientSync", last + 3600},
                                                     {"qen_enforceCustomConfig", last + 3600},
                                                     {"qen_enforceManagedApps", last + 3600},
                                                     {"qen_duvoUpgrade", last + 86400}}));
  // With fresh true, the check-in, the sample and the resource sync fall back to 0, while the
  // others still follow their rows.
  EXPECT_EQ(start, (std::map<std::string, int64_t>{{"qen_beacon", 0},
                                                   {"qen_sample", 0},
                                                   {"qen_sensorSync", last + 3600},
                                                   {"qen_dsmClientSync", 0},
                                                   {"qen_enforceCustomConfig", last + 3600},
                                                   {"qen_enforceManagedApps", last + 3600},
                                                   {"qen_duvoUpgrade", last + 86400}}));

  // The rows say 60 minutes and the setting now says 30, so the transmit jobs lose their stored
  // time and plan 0. The check-in and upgrade intervals are unchanged, hence the exception in the
  // loop.
  Setting("SKService.TransmitIntervalSec", "30");  // a new interval does not carry the row over
  for (const auto& [name, minutes, jitter, next] : Plan(false, now)) {
    if (name != "qen_beacon" && name != "qen_duvoUpgrade") {
      EXPECT_EQ(next, 0) << name;
    }
  }
}

// The device is not enrolled here, so the callbacks can be expected to fail, and the test checks
// that a failure still leaves a complete row.
TEST_F(JobsTest, EveryRunWritesItsRowAndWorkNotDoneIsRecordedAsFailed) {
  Setting("SKService.BeaconIntervalSec", "15");
  Setting("SKService.TransmitIntervalSec", "60");
  // Gives the resource sync a stored transaction id, which has to survive a failed run.
  StoreRow({.Name = "qen_dsmClientSync", .Interval = 60, .LastTransactionID = "tx-7"});
  // A kept manifest that puppet (the stand-in) fails.
  const datainterface::testing::StandIn puppet("puppet", "QEN_PUPPET_DIR");
  std::filesystem::create_directories("/opt/obrinth/qen-duvo/data/Puppet/persist");
  qentest::WriteFile("/opt/obrinth/qen-duvo/data/Puppet/persist/kept.pp", "exit 4\n");
  using scheduler::ScheduleEntry;
  // Here minutes is what the entry carries and interval is what the row must show. They differ for
  // the check-in and the sample, where 99 in the entry must give way to the settings' 15 and 60.
  // The two sensor callbacks share a row, so the second overwrites the first with 30; each is
  // checked right after its own run.
  const struct {
    scheduler::scheduleCallBackFn callback;
    std::any args;
    int minutes;
    const char* row;
    int32_t interval;
    const char* transactionID;
  } runs[] = {
      {sendBeacon, {}, 99, "qen_beacon", 15, ""},  // the setting, not the entry
      {sendSample, std::vector<sampler::SampleType>{sampler::SampleType::All}, 99, "qen_sample", 60, ""},
      {syncSensor, sensor::ReportType::ReportScheduled, 60, "qen_sensorSync", 60, ""},
      {refreshSingleSensor, std::vector<std::string>{"v1"}, 30, "qen_sensorSync", 30, ""},
      {enforceCustomConfigManifest, {}, 60, "qen_enforceCustomConfig", 60, ""},
      {enforceManagedAppsInstallation, {}, 60, "qen_enforceManagedApps", 60, ""},
      {dsmClientSync, {}, 240, "qen_dsmClientSync", 240, "tx-7"},
      {checkDuvoUpgrade, {}, 1440, "qen_duvoUpgrade", 1440, ""},
  };
  for (const auto& run : runs) {
    const int64_t before = UnixNow();
    // The job name is deliberately none of the real ones: the row name has to come from the
    // callback, not from the entry.
    const ScheduleEntry entry{.SType = scheduler::Type::Minutes, .JobName = "job", .Args = run.args,
                              .Callback = run.callback, .Minutes = run.minutes};
    // An error converts to true, so this expects the callback to fail.
    EXPECT_TRUE(run.callback(entry)) << run.row << ": work not done (or not in this build) is a failure";
    const TaskInfo row = Row(run.row);
    EXPECT_EQ(row.Interval, run.interval) << run.row;
    // The run time must lie between the moment before the call and now, which shows that the row
    // was written by this run and not left from an earlier one.
    EXPECT_GE(row.LastRunTime, before) << run.row;
    EXPECT_LE(row.LastRunTime, UnixNow()) << run.row;
    EXPECT_EQ(row.NextRunTime, row.LastRunTime + int64_t{run.interval} * 60) << run.row;
    EXPECT_EQ(row.LastStatus, 0) << run.row;
    EXPECT_EQ(row.LastTransactionID, run.transactionID) << run.row;
  }
}

// The sensor jobs record the transaction id of each accepted report, and the next report
// names it as its predecessor; a failed report breaks the chain.
class SensorJobsTest : public qentest::EnrolledDevice {
 protected:
  // A fatal failure in the base SetUp returns only from that function, so it is checked along with
  // a skip. Emptying the sensor and history tables makes sure the first report finds no earlier
  // transaction id.
  void SetUp() override {
    EnrolledDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    processutil::InitPrivileges();
    ASSERT_FALSE(Handle(DBTable::Sensor)->Remove());
    ASSERT_FALSE(Handle(DBTable::TaskHistory)->Remove());
    sensors_.Serve(Server(), kSigningKey);
    sensors_.Assign(kDeviceID, {mgmtserver::SensorDefinition("u-1", "v-1", "uptime", "Integer", "echo 1")});
  }

  // The previous and the current id of the last report.
  std::pair<std::string, std::string> LastChain() const {
    // Takes the newest report the server received, including one it answered with an error, so at
    // least one must have arrived before this is called.
    const auto sample = nlohmann::json::parse(sensors_.Reports().back())["Sample"];
    return {sample["PreviousTransactionId"], sample["CurrentTransactionId"]};
  }
  // Reads the shared sensor row, which is the one both callbacks write even when the entry is
  // named qen_sensorSyncNow.
  static std::string Recorded() { return datainterface::GetTaskHistory("qen_sensorSync").value.LastTransactionID; }

  mgmtserver::SensorService sensors_;
};

TEST_F(SensorJobsTest, ReportsChainTheirIdsAndAFailedReportStartsTheChainAgain) {
  // The all-zero id is what a report names as its predecessor when no id is recorded.
  constexpr char kZero[] = "00000000-0000-0000-0000-000000000000";
  using scheduler::ScheduleEntry;
  const ScheduleEntry full{.SType = scheduler::Type::Minutes, .JobName = "qen_sensorSyncNow",
                           .Args = sensor::ReportType::ReportFull, .Callback = syncSensor, .Minutes = 60};
  const ScheduleEntry refresh{.SType = scheduler::Type::Minutes, .JobName = "qen_sensorSyncNow",
                              .Args = std::vector<std::string>{"v-1"}, .Callback = refreshSingleSensor, .Minutes = 60};
  // The first report has no predecessor, and its own id lands in the row.
  ASSERT_FALSE(syncSensor(full));
  const auto [firstPrevious, first] = LastChain();
  EXPECT_EQ(firstPrevious, kZero);
  EXPECT_EQ(Recorded(), first);

  // A refresh of a single sensor continues the chain the full report began, because both use the
  // same row.
  ASSERT_FALSE(refreshSingleSensor(refresh));
  const auto [secondPrevious, second] = LastChain();
  EXPECT_EQ(secondPrevious, first);
  EXPECT_EQ(Recorded(), second);

  // The refused report was still sent and still names the second id as its predecessor. Its own id
  // is not kept: the row's id becomes empty.
  sensors_.AnswerReports(500);
  EXPECT_TRUE(syncSensor(full));
  EXPECT_EQ(LastChain().first, second);
  EXPECT_EQ(Recorded(), "");

  // Once the server accepts reports again, the empty id makes this one start from zero instead of
  // pointing at the refused report.
  sensors_.AnswerReports(200);
  ASSERT_FALSE(syncSensor(full));
  EXPECT_EQ(LastChain().first, kZero);
}

// A server that trickles its replies: a check-in ends at the request's time limit, recorded as
// failed, while the other jobs go on.
class SlowServerJobsTest : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    processutil::InitPrivileges();
    // With the history emptied, the appearance of a check-in row later on is the sign that the
    // check-in has ended.
    ASSERT_FALSE(Handle(DBTable::TaskHistory)->Remove());
    Setting("SKService.BeaconIntervalSec", "15");
  }
  void TearDown() override { scheduler::Stop(); }
};

TEST_F(SlowServerJobsTest, ACheckInEndsAtItsTimeLimitWhileOtherJobsRun) {
  // Cuts the request limit to 5 seconds, far below the 60 seconds (120 pieces, 500 ms apart) the
  // whole reply would take.
  const httputil::ShortTransferLimits limits({.request = std::chrono::seconds(5)});
  const mgmtserver::Trickle trickle(std::chrono::milliseconds(500), 120);  // a minute for the whole reply
  Server().Handle("POST", "/DeviceServices/Beacon/CheckIn", trickle.Handler());
  scheduler::Run();
  ASSERT_FALSE(beaconNow());
  // Waits until the reply is under way, so that the second job is added while the check-in is
  // certain to be busy.
  ASSERT_TRUE(trickle.AwaitActive());

  std::atomic<bool> ranMeanwhile = false;
  ASSERT_FALSE(scheduler::AddJob({.SType = scheduler::Type::Once, .JobName = "meanwhile",
                                  .Callback = [&](const scheduler::ScheduleEntry&) {
                                    // Stores whether the check-in was still running at that
                                    // moment, so the final check proves that the two jobs
                                    // overlapped and not merely that both ran.
                                    ranMeanwhile = scheduler::IsJobRunning("qen_beacon");
                                    return errorutil::Error();
                                  }}));
  // The row is written only when the callback finishes. The 45 second wait leaves ample room for
  // the 5 second limit but ends before the full reply could.
  EXPECT_TRUE(qentest::Eventually([] { return !datainterface::GetTaskHistory("qen_beacon").err; },
                                  std::chrono::seconds(45)));
  EXPECT_EQ(trickle.Completed(), 0u) << "the check-in ended before its reply did";
  EXPECT_EQ(datainterface::GetTaskHistory("qen_beacon").value.LastStatus, 0);
  EXPECT_TRUE(ranMeanwhile);
}

TEST_F(JobsTest, ARunNowRequestReplacesItsJobAndRunsAtOnce) {
  const int64_t now = UnixNow();
  Setting("SKService.TransmitIntervalSec", "60");
  // The sample's next run lies 59 minutes ahead, so a run seen during this test can only come from
  // the request below.
  StoreRow({.Name = "qen_sample", .Interval = 60, .LastRunTime = now - 60, .NextRunTime = now + 3540});
  scheduler::Run();
  populateDefaultSchedule(false);  // the sample job continues its rhythm: next run in an hour

  ASSERT_FALSE(sampleNow({sampler::SampleType::NetworkAdapter, sampler::SampleType::NetworkWLANV2}));
  // The stored last run was now - 60, so a value of at least now means a new run. Its success does
  // not matter, since failed runs are recorded too.
  EXPECT_TRUE(qentest::Eventually([&] { return Row("qen_sample").LastRunTime >= now; }));

  Setting("SKService.BeaconIntervalSec", "0");
  // A zero interval is refused by the scheduler, and the error reaches the caller unchanged, with
  // the scheduler's own prefix.
  const errorutil::Error refused = beaconNow();
  EXPECT_EQ(refused.Text(), "scheduler.AddJob: qen_beacon: invalid interval");
}

// The agent's side of a restart asked for by a job, run in a child process: the socket
// serves the operations, and a job asks for the restart through it as the resource sync does.
[[noreturn]] void RestartFromAJob() {
  qentest::WriteFile("/proc/self/comm", "qenDuvoUtil");  // a peer the socket serves
  // The restart waits for a running job: a check-in that began first fails at once instead of
  // pausing between probes of the unreachable server.
  const httputil::NotedProbePauses pauses;
  // The listener occupies its thread for good, so it is detached and ends with the process. Its
  // interrupt handler does nothing here.
  std::thread([] { commandsocket::listenCommands(APICommand(), [] {}); }).detach();
  // The job's request goes through this socket, so nothing starts until a probe has been answered.
  // Exiting with 1 fails the death test, which expects 0.
  if (!qentest::Eventually([] { return !commandsocket::ExecuteDuvoCommand("StartService", "probe"); })) {
    std::fprintf(stderr, "no socket\n");
    std::_Exit(1);
  }
  // Brings the service to its running state first, so the request leads to a real restart, with a
  // stop and a new start, instead of a first initialisation.
  initializeService(true);
  const std::string log = "/var/log/qen-duvo/qenDuvoAgent.log";
  (void)scheduler::AddJob({.SType = scheduler::Type::Once, .JobName = "asks_restart",
                           .Callback = [](const scheduler::ScheduleEntry&) {
                             // Returns without waiting for the restart. A job that waited would
                             // block the scheduler's stop, which itself waits for the job, and the
                             // test would report hung.
                             requestRestart();
                             return errorutil::Error();
                           }});
  // The closing log line is written after the service has been initialised again, so finding it
  // shows the restart ran to its end.
  const bool restarted = qentest::Eventually(
      [&] { return qentest::ReadFile(log).find("restartService --") != std::string::npos; });
  // A command sent after the restart checks that the socket still answers.
  const bool served = !commandsocket::ExecuteDuvoCommand("SendBeacon", "-");
  std::fprintf(stderr, "%s %s\n", restarted ? "restarted" : "hung", served ? "served" : "refused");
  // Leaves without running static destructors, because the detached listener thread is still using
  // the process.
  std::_Exit(0);
}

TEST_F(JobsTest, ARestartAskedForFromAJobCompletes) {
  QEN_REQUIRE_STARTABLE_PROGRAMS();  // the death test starts the test program again
  // In this style the child starts the test program anew and runs this test up to the death
  // statement, instead of forking a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Setting("SKService.BeaconIntervalSec", "15");
  Enroll();
  // The pattern is matched against the child's standard error, so a hung restart or a refused
  // command fails the test even though the child exits with 0.
  EXPECT_EXIT(RestartFromAJob(), ::testing::ExitedWithCode(0), "restarted served");
}

}  // namespace
}  // namespace agent
