/*
 * Turns D-Bus signals about network state and login sessions into sensor runs. Each public starter
 * passes its Trigger row to Start, which registers a queue on the system bus, enters it in the
 * stop registry and spawns a detached task. That task draws signals from the queue until the stop;
 * for each one processSignal checks the rate limit, then the trigger's handler, then runs the
 * sensors. The session table, the hooks and the times of the last runs are shared through State()
 * under its mutex.
 */
#include "qenDuvoAgent/listeners/listeners.h"

#include <charconv>
#include <memory>
#include <sstream>
#include <vector>

#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/syncutil/task.h"
#include "logger/logger.h"
#include "qenDuvoAgent/sensor/sensor.h"

namespace listeners {
namespace {

using core::DBusSignal;

// NetworkManager's state for "connected, with global connectivity".
constexpr uint32_t kConnectedGlobal = 70;
// NetworkChange runs at most this often per minute.
constexpr int kNetworkChangeRate = 5;

// The listener task keeps name as a view, so the text behind it must outlive the detached task;
// the constants here do.
struct Trigger {
  std::string_view name;
  std::string_view starter;  // the starting operation, the prefix of its errors
  std::string_view interface;
  std::string_view member;
  std::string_view owner;  // the service whose signals alone count
  bool readsSessions;
};

constexpr Trigger kNetworkChangeTrigger{kNetworkChange, "startNetworkChangeListener", "org.freedesktop.NetworkManager",
                                        "StateChanged", "org.freedesktop.NetworkManager", false};
constexpr Trigger kLoginTrigger{kLogin, "startLoginListener", "org.freedesktop.login1.Manager", "SessionNew",
                                "org.freedesktop.login1", true};
constexpr Trigger kLogoutTrigger{kLogout, "startLogoutListener", "org.freedesktop.login1.Manager", "SessionRemoved",
                                 "org.freedesktop.login1", true};

// The tables shared by the starters and the listener tasks, all under one lock that is never
// held while sensors or loginctl run or while a task waits on its queue.
struct Shared {
  std::mutex mutex;
  Hooks hooks;
  // When each trigger's last sensor run ended; no entry until the first run.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> lastTrigger;
  std::vector<std::string> sessionTable;  // header row first
  std::shared_ptr<processutil::IProcessUtil> lister;
};

Shared& State() {
  static Shared state;
  return state;
}

Hooks CurrentHooks() {
  const std::lock_guard lock(State().mutex);
  Hooks hooks = State().hooks;
  if (!hooks.executeSensors) hooks.executeSensors = sensor::ExecuteSensors;
  if (!hooks.now) hooks.now = [] { return std::chrono::steady_clock::now(); };
  return hooks;
}

bool SessionTableEmpty() {
  const std::lock_guard lock(State().mutex);
  return State().sessionTable.empty();
}

errorutil::Result<std::shared_ptr<processutil::IProcessUtil>> setupProcUtil() {
  const std::lock_guard lock(State().mutex);
  if (State().lister) return {State().lister, {}};
  auto [path, err] = processutil::FindAppPath({"loginctl", "/bin/loginctl", "/usr/bin/loginctl"});
  if (err || path.empty()) return {nullptr, errorutil::Errorf("setupProcUtil", "loginctl not found")};
  auto lister = std::make_shared<processutil::Process>();
  lister->AppPath = path;
  lister->Args = {"list-sessions"};
  State().lister = lister;
  return {lister, {}};
}

// The rows of a listing: its closing count line and the empty line above it cut off.
std::vector<std::string> SessionRows(std::string out) {
  // Each pass cuts the last line break and what follows it: "H\nA\n\n1 listed" becomes "H\nA\n",
  // then "H\nA", which gives the rows H and A.
  for (int cut = 0; cut < 2; ++cut) {
    const size_t lineBreak = out.rfind('\n');
    if (lineBreak == std::string::npos) break;
    out.erase(lineBreak);
  }
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t lineBreak; (lineBreak = out.find('\n', start)) != std::string::npos; start = lineBreak + 1) {
    rows.push_back(out.substr(start, lineBreak - start));
  }
  // Pushed even when empty, so there is at least one row and a listing that succeeded never leaves
  // the table empty.
  rows.push_back(out.substr(start));
  return rows;
}

errorutil::Error parseSessionTable() {
  auto [lister, err] = setupProcUtil();
  if (err) return errorutil::Wrap("parseSessionTable", err);
  processutil::RunResult listing = lister->Run();
  if (listing.err) return errorutil::Wrap("parseSessionTable", listing.err);
  std::vector<std::string> rows = SessionRows(std::move(listing.out));
  const std::lock_guard lock(State().mutex);
  State().sessionTable = std::move(rows);
  return {};
}

// The body must not be empty, which the callers check. A login reads the sessions anew because the
// table may predate the session; a logout uses the table as last read, since the ended session may
// be gone from a new listing.
bool isNotSystemUserSignal(const DBusSignal& signal, std::string_view trigger) {
  const std::string session = core::ToText(signal.body.front());
  if (trigger == kLogin || (trigger == kLogout && SessionTableEmpty())) {
    // A listing that fails counts the session as a user's: better a sensor run too many.
    if (parseSessionTable()) return true;
  }
  std::vector<std::string> rows;
  {
    const std::lock_guard lock(State().mutex);
    rows = State().sessionTable;
  }
  for (size_t i = 1; i < rows.size(); ++i) {
    std::istringstream fields(rows[i]);
    std::string id, uidText;
    // For session 2 the row "2 1000 alice" gives id 2 and uid 1000, which counts; for session 5
    // the row "5 999 svc" does not.
    if (!(fields >> id >> uidText) || id != session) continue;
    int64_t uid = 0;
    // The check of end refuses text that merely starts with digits, such as 12ab.
    const auto [end, ec] = std::from_chars(uidText.data(), uidText.data() + uidText.size(), uid);
    if (ec == std::errc() && end == uidText.data() + uidText.size() && (uid == 0 || uid >= 1000)) return true;
  }
  return false;
}

bool processNetworkChangeSignal(const DBusSignal& signal) {
  if (signal.body.empty()) return false;
  // Matches the exact type: a 70 sent as int32 gives null and is not counted.
  const auto* state = std::get_if<uint32_t>(&signal.body.front());
  return state != nullptr && *state == kConnectedGlobal;
}

bool processLoginSignal(const DBusSignal& signal) {
  return !signal.body.empty() && signal.name == "org.freedesktop.login1.Manager.SessionNew" &&
         isNotSystemUserSignal(signal, kLogin);
}

bool processLogoutSignal(const DBusSignal& signal) {
  return !signal.body.empty() && signal.name == "org.freedesktop.login1.Manager.SessionRemoved" &&
         isNotSystemUserSignal(signal, kLogout);
}

using SignalHandler = bool (*)(const DBusSignal&);

SignalHandler HandlerOf(std::string_view trigger) {
  if (trigger == kNetworkChange) return processNetworkChangeSignal;
  if (trigger == kLogin) return processLoginSignal;
  if (trigger == kLogout) return processLogoutSignal;
  return nullptr;
}

bool shouldProcessSignal(std::string_view trigger, std::chrono::steady_clock::time_point now) {
  if (trigger == kLogin || trigger == kLogout) return true;
  const std::lock_guard lock(State().mutex);
  const auto last = State().lastTrigger.find(trigger);
  if (last == State().lastTrigger.end()) return true;
  // 60 s / 5 is 12 s, and the gap must exceed it: a signal 12 s after the last run's end is held
  // back, one at 12.001 s passes.
  return now - last->second > std::chrono::seconds(60) / kNetworkChangeRate;
}

void processSignal(const DBusSignal& signal, std::string_view trigger) {
  const Hooks hooks = CurrentHooks();
  // A signal held back is dropped, not kept for later.
  if (!shouldProcessSignal(trigger, hooks.now())) return;
  const SignalHandler handler = HandlerOf(trigger);
  if (handler == nullptr || !handler(signal)) return;
  logger::D("{} event trigger", trigger);
  if (auto err = hooks.executeSensors(trigger)) logger::E("processSignal: {} event trigger failed: {}", trigger, err);
  // Read after the run, so the gap counts from its end and a long run does not use it up; a failed
  // run counts too.
  const auto finished = hooks.now();
  const std::lock_guard lock(State().mutex);
  State().lastTrigger.insert_or_assign(std::string(trigger), finished);
}

errorutil::Result<std::shared_ptr<ListenerQueue>> registerDBusBasedTriggers(std::string_view busType,
                                                                            const Trigger& trigger) {
  if (Stops().Has(trigger.name)) {
    return {nullptr, errorutil::Errorf("registerDBusBasedTriggers", "channel already exists, no need to create new")};
  }
  auto queue = std::make_shared<ListenerQueue>();
  auto err = core::RegisterDBusSignal(busType, trigger.interface, {std::string(trigger.member)}, trigger.owner, queue);
  if (err) return {nullptr, errorutil::Wrap("registerDBusBasedTriggers", err)};
  return {queue, {}};
}

// Takes the listener off the bus and lets the stop's sender go, however its task ends.
struct ListenerEnd {
  // Refers to the queue captured by the task's lambda, which outlives this object.
  const std::shared_ptr<ListenerQueue>& queue;
  ~ListenerEnd() {
    // Unregistering comes first because Ended lets Send return, and the stop's sender then goes
    // on.
    core::UnregisterDBusSignal(core::kSystemBus, queue);
    queue->Ended();
  }
};

// The listener task ends by its stop; the process ends it otherwise.
errorutil::Error startListening(std::string_view trigger, std::shared_ptr<ListenerQueue> queue) {
  return syncutil::SpawnDetached("listener " + std::string(trigger), [trigger, queue] {
    const ListenerEnd end{queue};
    while (auto signal = queue->Next()) processSignal(*signal, trigger);
  });
}

errorutil::Error Start(const Trigger& trigger) {
  if (trigger.readsSessions && SessionTableEmpty()) {
    // Not fatal: the login handler lists again at each signal, the logout handler while the table
    // is empty.
    if (auto err = parseSessionTable()) logger::E("{}: {}", trigger.starter, err);
  }
  // Registered before the task runs, so early signals wait in the queue.
  auto [queue, err] = registerDBusBasedTriggers(core::kSystemBus, trigger);
  if (!err) {
    (void)Stops().Add(trigger.name, queue);
    err = startListening(trigger.name, queue);
    // Without a task nobody would call Ended, and a stop that found this entry would wait in Send
    // until a Close.
    if (err) (void)Stops().Take(trigger.name);
  }
  if (err) {
    logger::D("{}: {}", trigger.starter, err);
    return errorutil::Wrap(trigger.starter, err);
  }
  return {};
}

}  // namespace

errorutil::Error startNetworkChangeListener() { return Start(kNetworkChangeTrigger); }

errorutil::Error startLoginListener() { return Start(kLoginTrigger); }

errorutil::Error startLogoutListener() { return Start(kLogoutTrigger); }

// Replaces both hooks at once; processSignal copies them for each signal, so a change shows from
// the next signal on.
void SetHooks(Hooks hooks) {
  const std::lock_guard lock(State().mutex);
  State().hooks = std::move(hooks);
}

}  // namespace listeners
