// The push channel against the stand-in's push service over HTTPS, with its commands carried
// out on a command socket that records them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/commandsocket/testing.h"
#include "qenDuvoAgent/velmo/messages.h"
#include "qenDuvoAgent/velmo/velmo.h"
#include "tests/mgmtserver/pushservice.h"
#include "tests/support/enrolled_device.h"
#include "tests/support/sync.h"

namespace {

using namespace std::chrono_literals;
using mgmtserver::PushService;

class PushChannelTest : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Setting("VELMOClient.Server", "127.0.0.1");
    Setting("VELMOClient.VLMPort", std::to_string(Server().Port()));
    Data("Bundle", "group-42");
    Data("HTTPTimeOutSecond", "60");
    push_ = std::make_unique<PushService>(Server());
    commandsocket::Service service{"APICommand", {}};
    for (const char* operation : {"SyncCommand", "SyncDSMClient"}) {
      service.operations[operation] = [this, operation](const std::string& arg, std::string&) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::string(operation) + "(" + arg + ")");
        if (failures_ > 0 && operation == std::string("SyncCommand")) {
          --failures_;
          return errorutil::Errorf("SyncCommand", "device is not enrolled");
        }
        return errorutil::Error();
      };
    }
    ASSERT_FALSE(socket_.Start(std::move(service)));
  }

  void TearDown() override {
    if (push_) push_->Close();  // a loop still polling ends at its next check
    for (velmo::Client& client : clients_) (void)client.Stop();
    for (auto& run : runs_) run.wait();
  }

  // A client that outlives its loop, whatever the test does.
  velmo::Client& NewClient(velmo::Options options) { return clients_.emplace_back(std::move(options)); }

  // Pauses are noted, not slept; on its clock every poll looks held for an hour.
  velmo::Options Fast() {
    return {.stopWait = 10s,
            .pause = [this](std::chrono::seconds length) {
              const std::lock_guard lock(mutex_);
              pauses_.push_back(length);
            },
            .now = [this] { return std::chrono::steady_clock::time_point(std::chrono::hours(++clockReadings_)); },
            .socketPath = socket_.Path()};
  }

  // Runs the client's loop in a task of its own.
  void StartIn(velmo::Client& client) {
    runs_.push_back(std::async(std::launch::async, [&client] { client.Start(); }));
  }

  // Stops the client while its poll is held: once the stop began, the held poll is answered
  // with no messages.
  void StopHeld(velmo::Client& client) {
    const datainterface::testing::LogCapture log;
    auto stop = std::async(std::launch::async, [&client] { return client.Stop(); });
    ASSERT_TRUE(qentest::Eventually([&] { return log.Has("I velmo.Stop: initiating stop velmo"); }));
    push_->Release("{}");
    EXPECT_FALSE(stop.get());
  }

  std::vector<mgmtserver::RecordedRequest> PushRequests() {
    std::vector<mgmtserver::RecordedRequest> requests;
    for (auto& request : Server().Requests()) {
      if (request.path == mgmtserver::kPushPath) requests.push_back(request);
    }
    return requests;
  }

  std::vector<std::string> Calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  commandsocket::testing::RunningServer socket_;
  std::unique_ptr<PushService> push_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  int failures_ = 0;
  std::vector<std::chrono::seconds> pauses_;
  std::atomic<int64_t> clockReadings_{0};
  std::vector<std::future<void>> runs_;
  std::list<velmo::Client> clients_;
};

TEST_F(PushChannelTest, ConnectIdleAndAnEnvelopeOverHTTPS) {
  velmo::Client& client = NewClient(Fast());
  StartIn(client);
  ASSERT_TRUE(push_->AwaitHeld());

  const std::string session = velmo::getVELMOSessionID(kDeviceID);
  auto requests = PushRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.query, "velmosessionid=" + session);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("User-Agent"), "group-42");
    EXPECT_EQ(request.Header("velmosessionid"), session);
    EXPECT_EQ(request.Header("Cookie"), "velmosessionid=" + session);
    EXPECT_FALSE(request.Header("Authorization")) << "not signed";
  }
  EXPECT_TRUE(std::regex_match(requests[0].body, std::regex(R"re(\{"messageid":"([0-9a-f-]{36})","type":0,)re"
                                                            R"re("originuuid":"\1","destinationuuid":"\1",)re"
                                                            R"re("durable":true,"life":0,"priority":0 \})re")))
      << requests[0].body;
  EXPECT_TRUE(std::regex_match(requests[1].body, std::regex(R"re(\{"messageid":"[0-9a-f-]{36}","type":1,)re"
                                                            R"re("originuuid":"DEV-0A1B","destinationuuid":"",)re"
                                                            R"re("durable":true,"life":0,"priority":0\})re")))
      << requests[1].body;

  // One command sync however many SYNC messages an envelope holds; then the next poll at once.
  push_->Release(PushService::Envelope({"SYNC", "SYNC", "DSM_SYNC"}));
  ASSERT_TRUE(qentest::Eventually([&] { return PushRequests().size() == 3 && push_->Held() == 1; }));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SyncCommand()", "SyncDSMClient()"}));
  EXPECT_TRUE(pauses_.empty());

  // A restart keeps the session.
  StopHeld(client);
  StartIn(client);
  ASSERT_TRUE(push_->AwaitHeld());
  requests = PushRequests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[3].query, "velmosessionid=" + session);
  EXPECT_NE(requests[3].body.find(R"("type":0)"), std::string::npos);
  StopHeld(client);
}

TEST_F(PushChannelTest, EnvelopeOutcomes) {
  struct Case {
    const char* name;
    std::string envelope;
    int failures;  // of SyncCommand
    std::vector<std::string> calls;
    const char* logged;  // "" when nothing at error level
  };
  const Case cases[] = {
      {"a failed SYNC lets the next one run", PushService::Envelope({"SYNC", "SYNC", "DSM_SYNC", "DSM_SYNC"}), 1,
       {"SyncCommand()", "SyncCommand()", "SyncDSMClient()", "SyncDSMClient()"},
       "E processEnvelope: message type: Push, error: processMessage: syncCmd.execute: SyncCommand: device is not enrolled"},
      {"a delivery acknowledgement carries nothing out",
       R"({"messages":[{"type":6,"payload":{"command":"SYNC"}}]})", 0, {}, ""},
      {"command names are exact", PushService::Envelope({"sync"}), 0, {},
       "E processEnvelope: message type: Push, error: processMessage: invalid command type"},
      {"an unknown type is handled and named by its number",
       R"({"messages":[{"type":12,"payload":{"command":"SYNC"}},{"type":12}]})", 0, {"SyncCommand()"},
       "E processEnvelope: message type: 12, error: processMessage: invalid command type"},
      {"an empty body", "", 0, {}, "E startVELMO: error processEnvelope: decoding the JSON: "},
      {"a member of the wrong type fails the whole envelope",
       R"({"messages":[{"type":4,"payload":{"command":"SYNC"}},{"type":"4"}]})", 0, {},
       "E startVELMO: error processEnvelope: decoding the JSON: "},
  };
  velmo::Client& client = NewClient(Fast());
  StartIn(client);
  size_t polls = 2;
  for (const Case& c : cases) {
    ASSERT_TRUE(push_->AwaitHeld()) << c.name;
    {
      const std::lock_guard lock(mutex_);
      calls_.clear();
      failures_ = c.failures;
    }
    const datainterface::testing::LogCapture log;
    push_->Release(c.envelope);
    ++polls;
    ASSERT_TRUE(qentest::Eventually([&] { return PushRequests().size() == polls && push_->Held() == 1; })) << c.name;
    EXPECT_EQ(Calls(), c.calls) << c.name;
    std::vector<std::string> errors;
    for (const auto& entry : log.Entries()) {
      if (entry.starts_with("E ")) errors.push_back(entry);
    }
    if (*c.logged == '\0') {
      EXPECT_TRUE(errors.empty()) << c.name << ": " << log.Text();
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.name << ": " << log.Text();
      EXPECT_TRUE(errors[0].starts_with(c.logged)) << c.name << ": " << errors[0];
    }
  }
  EXPECT_TRUE(pauses_.empty()) << "a poll answered 200 is followed by the next at once";
  StopHeld(client);
}

// Stop waits for the loop only so long; the loop it gave up on still ends by itself, never runs
// beside a new one, and its late end does not count for the next Stop.
TEST_F(PushChannelTest, StopDuringAHeldPollReturnsAtItsLimit) {
  velmo::Options options = Fast();
  options.stopWait = 200ms;
  velmo::Client& client = NewClient(options);
  StartIn(client);
  ASSERT_TRUE(push_->AwaitHeld());
  const auto err = client.Stop();
  EXPECT_EQ(err.Text(), "velmo.Stop: timeout reached, velmo client stop notify not received");

  StartIn(client);  // a new loop while the first still waits on its poll
  ASSERT_TRUE(push_->AwaitHeld(2));
  const datainterface::testing::LogCapture log;
  auto stop = std::async(std::launch::async, [&client] { return client.Stop(); });
  ASSERT_TRUE(qentest::Eventually([&] { return log.Has("I velmo.Stop: initiating stop velmo"); }));
  push_->Release("{}");  // the first loop's poll: that loop ends while the second Stop waits
  runs_[0].wait();
  EXPECT_EQ(stop.get().Text(), "velmo.Stop: timeout reached, velmo client stop notify not received")
      << "the first loop's end counted for the second";
  push_->Release("{}");
  runs_[1].wait();
  EXPECT_EQ(push_->Held(), 0u);
  EXPECT_EQ(PushRequests().size(), 4u) << "connect and poll of each loop, nothing more";
}

// A service (or a proxy in its place) that answers every poll at once, here with a body that
// is no envelope: the polls are spaced by a pause that grows up to the reconnect interval, the
// error lines thin out, and a held poll starts the spacing over.
TEST_F(PushChannelTest, AServiceThatAnswersAtOnceIsPolledAFewTimesAMinute) {
  constexpr int kAnswers = 30;
  for (int i = 0; i < kAnswers; ++i) push_->Release("");
  std::atomic<int64_t> seconds{0};  // moved on by the pauses alone: every poll takes no time
  std::vector<std::chrono::seconds> sentAt;  // of each request, connect message first
  const auto stampRequests = [&] {
    for (size_t sent = PushRequests().size(); sentAt.size() < sent;) sentAt.emplace_back(seconds);
  };
  velmo::Options options = Fast();
  options.now = [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds)); };
  options.pause = [&](std::chrono::seconds length) {
    const std::lock_guard lock(mutex_);
    stampRequests();
    pauses_.push_back(length);
    seconds += length.count();
  };
  velmo::Client& client = NewClient(options);
  const datainterface::testing::LogCapture log;
  StartIn(client);
  ASSERT_TRUE(push_->AwaitHeld());
  std::vector<std::string> errors;
  {
    const std::lock_guard lock(mutex_);
    stampRequests();
    ASSERT_EQ(sentAt.size(), kAnswers + 2u);
    const auto inMinuteFrom = [&](std::chrono::seconds start) {
      return std::count_if(sentAt.begin(), sentAt.end(), [&](auto at) { return at >= start && at < start + 60s; });
    };
    EXPECT_LE(inMinuteFrom(0s), 10) << "requests in the first minute";
    for (const auto start : sentAt) {
      if (start >= 5s) {
        EXPECT_LE(inMinuteFrom(start), 5) << "requests in the minute from " << start.count() << " s";
      }
    }
    for (const auto pause : pauses_) EXPECT_LE(pause, 30s) << "the reconnect interval bounds the pause";
    pauses_.clear();
  }
  for (const auto& entry : log.Entries()) {
    if (entry.starts_with("E startVELMO: error processEnvelope: decoding the JSON")) errors.push_back(entry);
  }
  EXPECT_GE(errors.size(), 1u);
  EXPECT_LE(errors.size(), kAnswers / 3 + 1u) << log.Text();

  // The poll held now is answered an hour later; the next, answered at once, is followed by
  // the shortest pause again.
  seconds += 3600;
  push_->Release("{}");
  push_->Release("{}");
  ASSERT_TRUE(qentest::Eventually([&] { return PushRequests().size() == kAnswers + 4u && push_->Held() == 1; }));
  {
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>{1s});
  }
  StopHeld(client);
}

// An envelope is small: a reply far larger is not read whole, and counts as a failed poll.
TEST_F(PushChannelTest, AnOversizedReplyIsAFailedPoll) {
  velmo::Client& client = NewClient(Fast());
  StartIn(client);
  ASSERT_TRUE(push_->AwaitHeld());
  const datainterface::testing::LogCapture log;
  std::string envelope = PushService::Envelope({"SYNC"});
  envelope.insert(envelope.size() - 1, R"(,"padding":")" + std::string(4 << 20, 'x') + "\"");
  push_->Release(envelope);
  ASSERT_TRUE(qentest::Eventually([&] { return PushRequests().size() == 3 && push_->Held() == 1; }));
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(log.Has("E Sending Idle Message failed, error post: httputil.Post: processRequest: reading the body: "
                      "response body larger than its limit"))
      << log.Text();
  {
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>{30s});
  }
  StopHeld(client);
}

TEST_F(PushChannelTest, ReconnectPauseHasAFloorOf30Seconds) {
  Setting("VELMOClient.VLMPort", std::to_string(mgmtserver::ClosedPort()));
  const std::pair<const char*, int> cases[] = {{nullptr, 30}, {"10", 30}, {"45", 45}};
  for (const auto& [setting, want] : cases) {
    SettingOrNone("VELMOClient.ReconnectIntervalSec", setting);
    std::promise<void> paused;
    int count = 0;
    std::chrono::seconds length{};
    velmo::Options options = Fast();
    options.pause = [&](std::chrono::seconds pause) {
      if (++count == 2) {
        length = pause;
        paused.set_value();
      }
      std::this_thread::sleep_for(5ms);
    };
    velmo::Client& client = NewClient(options);
    const datainterface::testing::LogCapture log;
    auto run = std::async(std::launch::async, [&client] { client.Start(); });
    paused.get_future().wait();
    EXPECT_FALSE(client.Stop());
    run.wait();
    EXPECT_EQ(length, std::chrono::seconds(want)) << (setting ? setting : "not set");
    EXPECT_TRUE(log.Has("E velmo.sendConnectMessage: status code : 0, error : post: ")) << log.Text();
  }
}

TEST_F(PushChannelTest, StartAndStopWhenNothingRuns) {
  velmo::Client& client = NewClient(Fast());
  {
    const datainterface::testing::LogCapture log;
    EXPECT_FALSE(client.Stop());
    EXPECT_TRUE(log.Has("I velmo.Stop: velmo client already stopped"));
  }
  {
    Setting("VELMOClient.Server", "");
    const datainterface::testing::LogCapture log;
    client.Start();
    EXPECT_TRUE(log.Has("I startVELMO: VELMO URL is empty"));
    EXPECT_FALSE(client.Stop());
    EXPECT_TRUE(log.Has("I velmo.Stop: velmo client already stopped"));
    EXPECT_TRUE(PushRequests().empty());
  }
  Setting("VELMOClient.Server", "127.0.0.1");
  StartIn(client);
  ASSERT_TRUE(push_->AwaitHeld());
  {
    const datainterface::testing::LogCapture log;
    client.Start();  // returns at once
    EXPECT_TRUE(log.Has("I startVELMO: VELMO already running"));
  }
  EXPECT_EQ(PushRequests().size(), 2u);
  StopHeld(client);
}

}  // namespace
