#include "qenDuvoAgent/velmo/velmo.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "commonUtils/httputil/requesthandler.h"
#include "datainterface/agentsettings.h"
#include "datainterface/genericdata.h"
#include "logger/logger.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/velmo/messages.h"

namespace velmo {
namespace {

constexpr int32_t kMinReconnectSec = 30;
constexpr int64_t kDeliveryAck = 6;
// The service holds a poll until it has messages, far longer than this; a poll answered
// sooner means messages were waiting, or something in the way answers without holding.
constexpr auto kHeldPoll = std::chrono::seconds(5);
// An envelope carries a few short messages.
constexpr int64_t kMaxEnvelopeBytes = int64_t{1} << 20;

// After `quickAnswers` polls in a row answered before they were held: 1 s, doubled with each,
// up to the reconnect interval.
std::chrono::seconds QuickAnswerPause(int64_t quickAnswers, std::chrono::seconds reconnect) {
  const int64_t doublings = std::min<int64_t>(quickAnswers - 1, 16);
  return std::min(std::chrono::seconds(int64_t{1} << doublings), reconnect);
}

// Error lines of a streak are thinned as those of failed polls are: the first and every third.
bool Logged(int64_t inStreak) { return inStreak <= 1 || inStreak % 3 == 0; }

}  // namespace

void Client::Start() {
  logger::D("velmo.Start ++");
  config settings;
  settings.deviceID = datainterface::GetDeviceID();
  settings.velmoURL = datainterface::GetVELMOURL();
  settings.sessionID = getVELMOSessionID(settings.deviceID);
  settings.bundleID = datainterface::GetBundleID();
  const auto reconnect =
      std::chrono::seconds(std::max(datainterface::GetVELMOReconnectInterval(), kMinReconnectSec));
  startVELMO(settings, reconnect);
  logger::D("velmo.Start --");
}

void Client::startVELMO(const config& settings, std::chrono::seconds reconnect) {
  uint64_t run = 0;
  {
    const std::lock_guard lock(mutex_);
    if (running_ != 0) {
      logger::I("startVELMO: VELMO already running");
      return;
    }
    if (settings.velmoURL.empty()) {
      logger::I("startVELMO: VELMO URL is empty");
      return;
    }
    run = running_ = ++lastRun_;
  }
  int64_t connectStatus = sendConnectMessage(settings);
  int64_t idleFailures = 0;  // never reset: the logging of failures thins out for good
  int64_t quickAnswers = 0;  // polls in a row answered before they were held
  while (Running(run)) {
    // No pause after a held poll is answered, and a failed poll is retried, never followed
    // by a new connect message. Polls answered at once are spaced out, or a service (or a
    // proxy) that does not hold them would be asked without end.
    while (connectStatus == 200 && Running(run)) {
      logger::D("Sending Idle Messsage");
      const auto sent = Now();
      const Response reply = sendIdleMessage(settings);
      if (!reply.err && reply.status == 200) {
        quickAnswers = Now() - sent < kHeldPoll ? quickAnswers + 1 : 0;
        if (auto err = processEnvelope(reply.body); err && Logged(quickAnswers)) {
          logger::E("startVELMO: error {}, status: {}", err, 200);
        }
        if (quickAnswers > 0) Pause(QuickAnswerPause(quickAnswers, reconnect));
        continue;
      }
      Pause(reconnect);
      ++idleFailures;
      if (reply.err && (idleFailures == 1 || idleFailures % 3 == 0)) {
        logger::E("Sending Idle Message failed, error {}", reply.err);
      }
    }
    if (Running(run)) {
      Pause(reconnect);
      connectStatus = sendConnectMessage(settings);
    }
  }
  Ended(run);
}

bool Client::Running(uint64_t run) const {
  const std::lock_guard lock(mutex_);
  return running_ == run;
}

void Client::Ended(uint64_t run) {
  const std::lock_guard lock(mutex_);
  if (awaited_.contains(run)) finished_.insert(run);
  ended_.notify_all();
}

std::chrono::steady_clock::time_point Client::Now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void Client::Pause(std::chrono::seconds length) const {
  if (options_.pause) {
    options_.pause(length);
  } else {
    std::this_thread::sleep_for(length);
  }
}

errorutil::Error Client::Stop() {
  std::unique_lock lock(mutex_);
  const uint64_t run = std::exchange(running_, 0);
  if (run != 0) awaited_.insert(run);
  lock.unlock();
  // Logged once the flag is cleared: a loop that reads it from now on ends.
  logger::I("velmo.Stop: initiating stop velmo");
  if (run == 0) {
    logger::I("velmo.Stop: velmo client already stopped");
    return {};
  }
  lock.lock();
  const bool ended = ended_.wait_for(lock, options_.stopWait, [&] { return finished_.contains(run); });
  awaited_.erase(run);
  finished_.erase(run);
  lock.unlock();
  if (!ended) {
    auto err = errorutil::Errorf("velmo.Stop", "timeout reached, velmo client stop notify not received");
    logger::E("{}", err);
    return err;
  }
  logger::I("velmo.Stop: successfully stopped velmo client");
  return {};
}

Client::Response Client::post(const config& settings, const std::string& message) const {
  if (settings.velmoURL.empty()) return {0, "", errorutil::Errorf("post", "empty URL provided")};
  httputil::RequestHandler handler;
  handler.RawURL = settings.velmoURL + settings.sessionID;
  handler.ContentType = "application/json";
  handler.Body = message;
  handler.ReqHeaders = {{"User-Agent", settings.bundleID}, {"velmosessionid", settings.sessionID}};
  handler.Cookies = {{"velmosessionid", settings.sessionID}};
  handler.MaxBodyBytes = kMaxEnvelopeBytes;
  logger::D("post: Request: {}", message);
  httputil::Response response = handler.Post();
  if (response.err) return {response.statusCode, std::move(response.body), errorutil::Wrap("post", response.err)};
  logger::D("post: Response: {}, status code: {}", response.body, response.statusCode);
  return {response.statusCode, std::move(response.body), {}};
}

int64_t Client::sendConnectMessage(const config& settings) const {
  logger::D("Sending Connect Messsage");
  const Response reply = post(settings, ConnectMessage());
  if (reply.err) logger::E("velmo.sendConnectMessage: status code : {}, error : {}", reply.status, reply.err);
  return reply.status;
}

Client::Response Client::sendIdleMessage(const config& settings) const {
  return post(settings, IdleMessage(settings.deviceID));
}

errorutil::Error Client::processEnvelope(std::string_view body) const {
  auto [messages, err] = DecodeEnvelope(body);
  if (err) return errorutil::Wrap("processEnvelope", err);
  bool synced = false;  // one command sync per envelope is enough
  for (const message& item : messages) {
    if (item.type == kDeliveryAck || (synced && item.command == "SYNC")) continue;
    if (auto failure = processMessage(item.command)) {
      logger::E("processEnvelope: message type: {}, error: {}", TypeName(item.type), failure);
      continue;
    }
    synced = synced || item.command == "SYNC";
  }
  return {};
}

errorutil::Error Client::processMessage(std::string_view command) const {
  errorutil::Error err;
  if (command == "SYNC") {
    err = execute("Processing syncCommand", "syncCmd.execute", "SyncCommand");
  } else if (command == "DSM_SYNC") {
    err = execute("Processing dsmSyncCommand", "dsmSyncCommand.execute", "SyncDSMClient");
  } else {
    return errorutil::Errorf("processMessage", "invalid command type");
  }
  return errorutil::Wrap("processMessage", err);
}

errorutil::Error Client::execute(std::string_view debugLine, std::string_view prefix,
                                 std::string_view operation) const {
  logger::D("{}", debugLine);
  const std::string socket = options_.socketPath.empty() ? commandsocket::SocketPath() : options_.socketPath;
  return errorutil::Wrap(prefix, commandsocket::ExecuteDuvoCommandAt(socket, operation, ""));
}

}  // namespace velmo
