// The triggers on a private bus daemon acting as the system bus: emitters that own the
// services' names, one that does not, a loginctl stand-in first on the search path, and a hook
// in place of the sensors that records each run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/core/dbus.h"
#include "qenDuvoAgent/listeners/listeners.h"
#include "tests/support/files.h"
#include "tests/support/private_bus.h"
#include "tests/support/sync.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using qentest::Emitter;
using qentest::kLogin1;
using qentest::kLogin1Manager;
using qentest::kNetworkManager;
using qentest::PrivateBus;

// Records each sensor run; its clock returns the scripted times in turn, the last one for ever.
class Sensors {
 public:
  explicit Sensors(std::deque<Clock::time_point> times = {Clock::time_point{}}) : times_(std::move(times)) {
    listeners::SetHooks({[this](std::string_view trigger) {
                           const std::lock_guard lock(mutex_);
                           runs_.emplace_back(trigger);
                           return failure_;
                         },
                         [this] {
                           const std::lock_guard lock(mutex_);
                           ++reads_;
                           const Clock::time_point now = times_.front();
                           if (times_.size() > 1) times_.pop_front();
                           return now;
                         }});
  }
  ~Sensors() { listeners::SetHooks({}); }

  std::vector<std::string> Runs() {
    const std::lock_guard lock(mutex_);
    return runs_;
  }
  // Waits until `count` runs were recorded and returns them all.
  std::vector<std::string> AwaitRuns(size_t count) {
    EXPECT_TRUE(qentest::Eventually([&] { return Runs().size() >= count; })) << "runs so far: " << Runs().size();
    return Runs();
  }
  int Reads() {
    const std::lock_guard lock(mutex_);
    return reads_;
  }
  void Fail(errorutil::Error failure) {
    const std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }

 private:
  std::mutex mutex_;
  std::deque<Clock::time_point> times_;
  std::vector<std::string> runs_;
  int reads_ = 0;
  errorutil::Error failure_;
};

Clock::time_point At(std::chrono::milliseconds offset) { return Clock::time_point(offset); }

// What the daemon's stop does.
void StopAll() {
  for (auto trigger : {listeners::kNetworkChange, listeners::kLogin, listeners::kLogout}) {
    if (auto queue = listeners::Stops().Take(trigger)) {
      EXPECT_TRUE(queue->Send(true));
      queue->Close();
    }
  }
}

constexpr char kSessions[] =
    "SESSION  UID USER  SEAT  TTY\n"
    "      2 1000 alice seat0 tty2\n"
    "      5  999 svc\n"
    "     c1    0 root\n"
    "      9  abc odd\n"
    "\n"
    "4 sessions listed.\n";

// The loginctl stand-in first on the search path, listing kSessions until told otherwise.
struct Loginctl : datainterface::testing::RecordingProgram {
  Loginctl() : RecordingProgram("loginctl") { Answer(kSessions); }
  const datainterface::testing::PathPrefix first{Folder()};
};

TEST(NetworkChangeTrigger, CountsOnlyState70AsUint32AndHoldsForExactly12Seconds) {
  const PrivateBus bus;
  const datainterface::testing::LogCapture log;
  // Reads: the first signal's check and its end (5 s later: the sensors took that long), the
  // next one's check exactly 12 s after that end, the third's check 1 ms later and its end,
  // then the checks of the closing signals. A second signal let through would shift the reads
  // and let the third run too.
  Sensors sensors({At(0ms), At(5s), At(17s), At(17001ms), At(30s), At(100s)});
  Emitter manager(kNetworkManager);
  ASSERT_FALSE(listeners::startNetworkChangeListener());

  manager.State(70);
  EXPECT_EQ(sensors.AwaitRuns(1), std::vector<std::string>{"NetworkChange"});
  manager.State(70);  // 12 s after the end: held back
  manager.State(70);  // 12.001 s after the end: runs
  // Closing signals that never count: another state, the value in another integer type.
  manager.State(60);
  manager.Emit("/org/freedesktop/NetworkManager", kNetworkManager, "StateChanged", "i", int32_t{70});
  ASSERT_TRUE(qentest::Eventually([&] { return sensors.Reads() == 7; })) << sensors.Reads();
  EXPECT_EQ(sensors.Runs(), (std::vector<std::string>{"NetworkChange", "NetworkChange"}));
  EXPECT_TRUE(log.Has("D NetworkChange event trigger"));
  StopAll();
}

// Any local user may send a signal with the services' interface names: only the connection
// that owns the service's name counts.
TEST(Triggers, IgnoreSignalsFromConnectionsThatDoNotOwnTheName) {
  const PrivateBus bus;
  Loginctl loginctl;
  const datainterface::testing::LogCapture log;
  Sensors sensors;
  Emitter manager(kNetworkManager), logind(kLogin1), forger;
  ASSERT_FALSE(listeners::startNetworkChangeListener());
  ASSERT_FALSE(listeners::startLoginListener());

  forger.State(70);
  logind.State(70);  // owns another service's name
  forger.SessionNew("2");
  manager.State(70);
  EXPECT_EQ(sensors.AwaitRuns(1), std::vector<std::string>{"NetworkChange"});
  logind.SessionNew("2");
  EXPECT_EQ(sensors.AwaitRuns(2), (std::vector<std::string>{"NetworkChange", "Login"}));
  EXPECT_TRUE(log.Has("D RegisterDBusSignal: org.freedesktop.NetworkManager.StateChanged from :"));
  EXPECT_TRUE(log.Has("D RegisterDBusSignal: org.freedesktop.login1.Manager.SessionNew from :"));
  StopAll();
  EXPECT_EQ(sensors.Runs().size(), 2u);
}

TEST(LoginTriggers, CountSessionsOfRootAndOfUsersFrom1000) {
  const PrivateBus bus;
  Loginctl loginctl;
  const datainterface::testing::LogCapture log;
  Sensors sensors;
  sensors.Fail(errorutil::Errorf("ExecuteSensors", "no sensors stored"));
  Emitter logind(kLogin1);
  ASSERT_FALSE(listeners::startLoginListener());
  ASSERT_FALSE(listeners::startLogoutListener());
  EXPECT_EQ(loginctl.Args(), "list-sessions\n") << "one listing at the start, shared by both starters";

  // Each closing signal counts, so all before it were handled when it arrives.
  logind.SessionNew("5");   // uid 999
  logind.SessionNew("9");   // a uid that is not a number
  logind.SessionNew("42");  // not listed
  logind.SessionNew("c1");  // root
  logind.SessionNew("2");   // alice, at once again: logins are never held back
  logind.SessionNew("2");
  EXPECT_EQ(sensors.AwaitRuns(3), (std::vector<std::string>{"Login", "Login", "Login"}));

  logind.SessionRemoved("42");  // not in the table as last read
  logind.SessionRemoved("5");
  logind.SessionRemoved("2");
  EXPECT_EQ(sensors.AwaitRuns(4), (std::vector<std::string>{"Login", "Login", "Login", "Logout"}));
  // The failure is logged once the run has returned, which may come after the run is seen.
  EXPECT_TRUE(qentest::Eventually(
      [&] { return log.Has("E processSignal: Logout event trigger failed: ExecuteSensors: no sensors stored"); }));

  // A listing that fails counts the session as a user's.
  loginctl.Answer("", 1);
  logind.SessionNew("5");
  EXPECT_EQ(sensors.AwaitRuns(5).back(), "Login");
  StopAll();
}

TEST(Triggers, ARuleTheBusRefusesIsARegistrationFailure) {
  const PrivateBus bus(R"(<limit name="max_match_rules_per_connection">0</limit>)");
  const datainterface::testing::LogCapture log;
  const errorutil::Error err = listeners::startNetworkChangeListener();
  EXPECT_TRUE(err.Text().starts_with(
      "startNetworkChangeListener: registerDBusBasedTriggers: RegisterDBusSignal: adding the match rule: "
      "type='signal',interface='org.freedesktop.NetworkManager',member='StateChanged': AddMatch: "))
      << err.Text();
  EXPECT_TRUE(log.Has("D startNetworkChangeListener: registerDBusBasedTriggers: RegisterDBusSignal: adding"));
  EXPECT_FALSE(listeners::Stops().Has(listeners::kNetworkChange));
}

TEST(Triggers, WithoutABusNothingStarts) {
  const qentest::TempDir dir;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir / "none").c_str(), 1);
  EXPECT_EQ(listeners::startNetworkChangeListener().Text(),
            "startNetworkChangeListener: registerDBusBasedTriggers: RegisterDBusSignal: connecting to the "
            "SystemBus: No such file or directory");
}

// The daemon's stop ends every listener: none takes a signal afterwards, and a trigger that
// listens already is not started twice.
TEST(Triggers, StopEndsEveryListener) {
  const PrivateBus bus;
  Loginctl loginctl;
  Sensors sensors;
  Emitter manager(kNetworkManager), logind(kLogin1);
  ASSERT_FALSE(listeners::startNetworkChangeListener());
  ASSERT_FALSE(listeners::startLoginListener());
  ASSERT_FALSE(listeners::startLogoutListener());
  EXPECT_EQ(listeners::startLoginListener().Text(),
            "startLoginListener: registerDBusBasedTriggers: channel already exists, no need to create new");

  StopAll();
  for (auto trigger : {listeners::kNetworkChange, listeners::kLogin, listeners::kLogout}) {
    EXPECT_FALSE(listeners::Stops().Has(trigger));
  }
  // A sink of the test's own on the same connection sees the signals, the listeners none.
  struct Observer : core::SignalSink {
    std::atomic<int> seen{0};
    bool Offer(const core::DBusSignal&) override {
      ++seen;
      return true;
    }
  };
  auto observer = std::make_shared<Observer>();
  ASSERT_FALSE(core::RegisterDBusSignal(core::kSystemBus, kNetworkManager, {"StateChanged"}, kNetworkManager, observer));
  ASSERT_FALSE(core::RegisterDBusSignal(core::kSystemBus, kLogin1Manager, {"SessionNew", "SessionRemoved"}, kLogin1,
                                        observer));
  manager.State(70);
  logind.SessionNew("2");
  logind.SessionRemoved("2");
  EXPECT_TRUE(qentest::Eventually([&] { return observer->seen == 3; })) << observer->seen;
  EXPECT_TRUE(sensors.Runs().empty());
}

}  // namespace
