/*
 * Receives D-Bus signals and passes them to registered sinks. A bus is connected on first use, and
 * its connection is then shared by later callers and served by one delivery task. While sd-bus
 * processes traffic, a filter keeps a reference to each signal; the task then matches these by
 * name and sender, queues them per registration and offers them to the sinks. The connection's
 * lock covers both the bus and the queues, and a caller that has used the bus wakes the task
 * through an eventfd.
 */
#include "qenDuvoAgent/core/dbus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/syncutil/task.h"
#include "commonUtils/sysutil/file.h"
#include "logger/logger.h"

namespace core {
namespace {

constexpr char kBusService[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
// How soon a signal that found no room in its sink is offered again.
constexpr int kRetryMs = 100;
// Signals kept for one sink without room: the owner of a system service sends a few at a time,
// so this bound only guards memory against a service that runs away.
constexpr size_t kMaxWaiting = 1000;

// Gives back one reference, so a Message must be built from a reference its holder owns; the
// filter takes an extra one for that reason.
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An error answer of the bus; freed with the object.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }
  // `result` is a negative errno from sd-bus; it is turned into text only when the bus sent no
  // message of its own.
  std::string Text(int result) const {
    return error.message != nullptr ? error.message : errorutil::SystemErrorText(-result);
  }
};

// T must be the exact storage sd-bus writes for `type`, such as int16_t for INT16. Booleans and
// texts are read separately, because sd-bus stores those as an int and as a pointer.
template <typename T>
DBusValue ReadBasic(sd_bus_message* message, char type) {
  T value{};
  if (sd_bus_message_read_basic(message, type, &value) < 0) return std::monostate{};
  return value;
}

// The arguments of a signal, each basic value with its type.
std::vector<DBusValue> ReadBody(sd_bus_message* message) {
  std::vector<DBusValue> body;
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    // Zero means the end of the arguments and a negative result an unreadable message; what was
    // read so far is returned in both cases.
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0) break;
    switch (type) {
      case SD_BUS_TYPE_BOOLEAN: {
        // sd-bus writes a boolean as a full int, so a bool here would be overrun.
        int value = 0;
        body.push_back(sd_bus_message_read_basic(message, type, &value) < 0 ? DBusValue{} : DBusValue{value != 0});
        continue;
      }
      case SD_BUS_TYPE_BYTE: body.push_back(ReadBasic<uint8_t>(message, type)); continue;
      case SD_BUS_TYPE_INT16: body.push_back(ReadBasic<int16_t>(message, type)); continue;
      case SD_BUS_TYPE_UINT16: body.push_back(ReadBasic<uint16_t>(message, type)); continue;
      case SD_BUS_TYPE_INT32: body.push_back(ReadBasic<int32_t>(message, type)); continue;
      case SD_BUS_TYPE_UINT32: body.push_back(ReadBasic<uint32_t>(message, type)); continue;
      case SD_BUS_TYPE_INT64: body.push_back(ReadBasic<int64_t>(message, type)); continue;
      case SD_BUS_TYPE_UINT64: body.push_back(ReadBasic<uint64_t>(message, type)); continue;
      case SD_BUS_TYPE_DOUBLE: body.push_back(ReadBasic<double>(message, type)); continue;
      case SD_BUS_TYPE_STRING:
      case SD_BUS_TYPE_OBJECT_PATH:
      case SD_BUS_TYPE_SIGNATURE: {
        // The pointer leads into the message's own memory, hence the copy into a string.
        const char* text = nullptr;
        body.push_back(sd_bus_message_read_basic(message, type, &text) < 0 || text == nullptr ? DBusValue{}
                                                                                              : DBusValue{std::string(text)});
        continue;
      }
      default:
        // A container takes one empty place and is skipped whole, so later arguments keep their
        // index: a text, an array and a number give three entries. If the skip fails the loop must
        // end, since it would meet the same element again.
        body.emplace_back(std::monostate{});
        if (sd_bus_message_skip(message, nullptr) < 0) return body;
    }
  }
  return body;
}

// Adding and removing a match both build their text here, because the bus removes a rule only when
// it equals the one added.
std::string Rule(std::string_view interface, std::string_view member) {
  return fmt::format("type='signal',interface='{}',member='{}'", interface, member);
}

// One connection to a bus, shared by every registration of the process. sd-bus objects are not
// thread-safe: every use of the bus is made under the connection's lock; the delivery task waits
// for traffic without it and is woken when a call made elsewhere may have read signals.
class Connection {
 public:
  static errorutil::Result<Connection*> Shared(std::string_view busType);

  errorutil::Error Register(std::string_view interface, const std::vector<std::string>& members, std::string_view owner,
                            std::shared_ptr<SignalSink> sink);
  void Unregister(const std::shared_ptr<SignalSink>& sink);

 private:
  struct Registration {
    std::string name;  // interface, a dot: the start of every signal name it takes
    std::vector<std::string> members;
    // The bus name whose current owner must be the sender; signals from other senders are ignored.
    std::string owner;
    std::shared_ptr<SignalSink> sink;
    std::deque<DBusSignal> waiting;  // found no room in the sink yet
  };

  Connection(sd_bus* bus, sysutil::File wake) : bus_(bus), wake_(std::move(wake)) {}

  static int Filter(sd_bus_message* message, void* self, sd_bus_error*) noexcept;
  errorutil::Error CallBus(const char* method, const std::string& argument, std::string* reply);
  void RemoveRules(const std::vector<std::string>& members, std::string_view interface);
  void Deliver();
  void Route(sd_bus_message* message, std::map<std::string, std::string>& owners);
  bool HandOver();
  void Wake();

  // Guards the bus, the arrived signals and the registrations. The wake-up descriptor is used
  // without it.
  std::mutex mutex_;
  // No destructor closes it: the failure paths in Shared do so by hand before they delete the
  // connection.
  sd_bus* bus_;
  sysutil::File wake_;  // an eventfd
  std::vector<Message> arrived_;  // signals read by the last pass of the bus
  std::list<Registration> registrations_;
};

errorutil::Result<Connection*> Connection::Shared(std::string_view busType) {
  static std::mutex mutex;
  // Never destroyed: the delivery tasks use their connections until the process ends.
  static auto* connections = new std::map<std::string, Connection*, std::less<>>();
  // Any text other than the session bus name selects the system bus, so the map holds at most two
  // entries.
  const bool session = busType == kSessionBus;
  const std::string selector(session ? kSessionBus : kSystemBus);
  // Held while connecting, so two first callers cannot open the same bus twice.
  const std::lock_guard lock(mutex);
  if (const auto found = connections->find(selector); found != connections->end()) return {found->second, {}};
  const std::string step = "connecting to the " + selector;
  sd_bus* bus = nullptr;
  if (const int result = session ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus); result < 0) {
    return {nullptr, errorutil::StepError(step, -result)};
  }
  if (bus == nullptr) return {nullptr, errorutil::Errorf(step, "conn object nil")};
  // Non-blocking, so that neither a wake-up nor the task's read of the counter can hang.
  sysutil::File wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    // Saved first, because closing the bus may change errno.
    const int errnum = errno;
    sd_bus_flush_close_unref(bus);
    return {nullptr, errorutil::StepError("making the wake-up descriptor", errnum)};
  }
  auto* connection = new Connection(bus, std::move(wake));
  // The connection is the filter's context pointer, so it has to exist before the filter is added
  // and must outlast the bus.
  if (const int result = sd_bus_add_filter(bus, nullptr, &Connection::Filter, connection); result < 0) {
    sd_bus_flush_close_unref(bus);
    delete connection;
    return {nullptr, errorutil::StepError("adding the signal filter", -result)};
  }
  // The delivery task lives as long as the process.
  if (auto err = syncutil::SpawnDetached("dbus delivery " + selector, [connection] { connection->Deliver(); })) {
    sd_bus_flush_close_unref(bus);
    delete connection;
    return {nullptr, err};
  }
  // Stored only once the task runs; after a failure the map is unchanged and the next call tries
  // again.
  connections->emplace(selector, connection);
  return {connection, {}};
}

// Called by sd-bus inside sd_bus_process, with the lock held by Deliver. It only stores the
// signal, since routing may itself call the bus for a name's owner. No exception may pass through
// the C library, hence noexcept and the catch.
int Connection::Filter(sd_bus_message* message, void* self, sd_bus_error*) noexcept {
  if (sd_bus_message_is_signal(message, nullptr, nullptr) <= 0) return 0;
  try {
    // The reference is taken before the vector grows; if growing throws, no Message owns it yet
    // and the handler has to release it.
    static_cast<Connection*>(self)->arrived_.emplace_back(sd_bus_message_ref(message));
  } catch (...) {
    sd_bus_message_unref(message);  // no memory: the signal is lost
  }
  // Zero lets sd-bus go on handling the message.
  return 0;
}

// Makes a blocking call to the bus daemon; the caller holds the lock. Signals that arrive during
// the wait are queued inside sd-bus and reach the filter only at the next sd_bus_process, which is
// why callers outside the task must wake it. A null `reply` means the answer's content is not
// read.
errorutil::Error Connection::CallBus(const char* method, const std::string& argument, std::string* reply) {
  BusError error;
  sd_bus_message* answer = nullptr;
  const int result = sd_bus_call_method(bus_, kBusService, kBusPath, kBusService, method, &error.error, &answer, "s",
                                        argument.c_str());
  const Message owned(answer);
  if (result < 0) return errorutil::Errorf(method, "{}", error.Text(result));
  if (reply != nullptr) {
    const char* text = nullptr;
    if (const int read = sd_bus_message_read(answer, "s", &text); read < 0 || text == nullptr) {
      return errorutil::StepError(std::string("reading the answer to ") + method, read < 0 ? -read : EBADMSG);
    }
    *reply = text;
  }
  return {};
}

void Connection::RemoveRules(const std::vector<std::string>& members, std::string_view interface) {
  for (const std::string& member : members) {
    // A failure is only logged, so the remaining rules are still removed.
    if (auto err = CallBus("RemoveMatch", Rule(interface, member), nullptr)) logger::D("RegisterDBusSignal: {}", err);
  }
}

// Adds one match rule per member, all or none: when one is refused, those added before it are
// removed and the sink is not kept.
errorutil::Error Connection::Register(std::string_view interface, const std::vector<std::string>& members,
                                      std::string_view owner, std::shared_ptr<SignalSink> sink) {
  {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> added;
    for (const std::string& member : members) {
      const std::string rule = Rule(interface, member);
      if (auto err = CallBus("AddMatch", rule, nullptr)) {
        RemoveRules(added, interface);
        Wake();
        return errorutil::Errorf("adding the match rule", "{}: {}", rule, err);
      }
      added.push_back(member);
    }
    // Signals that matched the new rules meanwhile are still inside sd-bus, because the task needs
    // this lock to process them; they therefore find the registration in place.
    registrations_.push_back({std::string(interface) + ".", members, std::string(owner), std::move(sink), {}});
  }
  Wake();  // the calls may have read signals that the delivery task has not seen
  return {};
}

// Removes the first registration of this sink along with its waiting signals; an unknown sink
// changes nothing. Offers are made under the same lock, so none for that registration is running
// or can follow once this returns.
void Connection::Unregister(const std::shared_ptr<SignalSink>& sink) {
  {
    const std::lock_guard lock(mutex_);
    const auto found = std::ranges::find_if(registrations_, [&](const Registration& r) { return r.sink == sink; });
    if (found == registrations_.end()) return;
    // Drops the trailing dot to get the interface back: "a.b." becomes "a.b", which rebuilds the
    // rule exactly as it was added.
    RemoveRules(found->members, std::string_view(found->name).substr(0, found->name.size() - 1));
    registrations_.erase(found);
  }
  Wake();
}

void Connection::Wake() {
  // Adds one to the eventfd's counter, so several wake-ups before the task runs merge into one.
  // The result can be ignored: the write would find no room only with the counter already high,
  // and then the task wakes anyway.
  const uint64_t one = 1;
  (void)!write(wake_.Fd(), &one, sizeof one);
}

// Queues `message` for every registration it belongs to when its sender owns the registration's
// name. `owners` caches the owners asked in this pass.
void Connection::Route(sd_bus_message* message, std::map<std::string, std::string>& owners) {
  const char* interface = sd_bus_message_get_interface(message);
  const char* member = sd_bus_message_get_member(message);
  if (interface == nullptr || member == nullptr) return;
  const std::string name = std::string(interface) + "." + member;
  const char* sender = sd_bus_message_get_sender(message);
  const char* path = sd_bus_message_get_path(message);
  std::optional<DBusSignal> received;
  for (Registration& registration : registrations_) {
    // Both names end in the same member, so the first test really compares the interfaces.
    if (name != registration.name + member || std::ranges::find(registration.members, member) == registration.members.end()) {
      continue;  // another registration's rule let it through
    }
    auto owner = owners.find(registration.owner);
    if (owner == owners.end()) {
      std::string unique;
      // A failed lookup leaves the name empty, and that is cached too: the registration gets
      // nothing in this pass, and the bus is not asked again until the next.
      if (auto err = CallBus("GetNameOwner", registration.owner, &unique)) logger::D("RegisterDBusSignal: {}", err);
      owner = owners.emplace(registration.owner, unique).first;
    }
    // Senders appear under unique names such as ":1.42", so the well-known name must be resolved
    // before the two can be compared.
    if (sender == nullptr || owner->second.empty() || owner->second != sender) {
      logger::D("RegisterDBusSignal: {} from {} ignored: the sender does not own {}", name,
                sender != nullptr ? sender : "an unnamed sender", registration.owner);
      continue;
    }
    // Built on the first match and then copied, because reading the body moves the message's read
    // position and a second read would find no arguments.
    if (!received) received = DBusSignal{sender, path != nullptr ? path : "", name, ReadBody(message)};
    // At the bound the new signal is dropped and the older ones are kept.
    if (registration.waiting.size() >= kMaxWaiting) {
      logger::W("RegisterDBusSignal: {} dropped: {} signals already wait for their listener", name, kMaxWaiting);
      continue;
    }
    registration.waiting.push_back(*received);
  }
}

// Offers each registration its waiting signals; true when some still wait.
bool Connection::HandOver() {
  bool left = false;
  for (Registration& registration : registrations_) {
    // Stops at the first signal the sink refuses, which keeps them in order; other registrations
    // are still served. This runs under the lock, so a sink's Offer must not register or
    // unregister, or it would deadlock.
    while (!registration.waiting.empty() && registration.sink->Offer(registration.waiting.front())) {
      registration.waiting.pop_front();
    }
    left = left || !registration.waiting.empty();
  }
  return left;
}

void Connection::Deliver() {
  for (;;) {
    // poll ignores the first entry while its descriptor is -1; it is filled in under the lock. The
    // second is the wake-up descriptor.
    pollfd watched[2] = {{.fd = -1, .events = 0, .revents = 0}, {.fd = wake_.Fd(), .events = POLLIN, .revents = 0}};
    int timeoutMs = -1;
    {
      const std::lock_guard lock(mutex_);
      int result = 0;
      // Handles one step at a time until nothing is left, running the filter for each message.
      while ((result = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (result < 0) {
        logger::E("RegisterDBusSignal: the bus connection ended: {}", errorutil::SystemErrorText(-result));
        return;
      }
      std::map<std::string, std::string> owners;
      std::vector<Message> arrived = std::move(arrived_);
      arrived_.clear();
      // Owner lookups in here may read further signals; sd-bus then reports a deadline of zero
      // below, so the next pass takes them at once.
      for (const Message& message : arrived) Route(message.get(), owners);
      if (HandOver()) timeoutMs = kRetryMs;
      watched[0].fd = sd_bus_get_fd(bus_);
      const int events = sd_bus_get_events(bus_);
      watched[0].events = static_cast<short>(events > 0 ? events : POLLIN);
      // Zero when calls made above read messages that wait to be processed.
      uint64_t until = 0;
      // `until` is an absolute monotonic time in microseconds, with the largest value meaning no
      // deadline.
      if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUsec = static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
        // Rounds up, so 1500 microseconds become 2 ms; rounding down would wake the task early and
        // make it spin. The cap of one minute keeps the value within an int and costs only an
        // extra pass.
        const int busMs = until <= nowUsec ? 0 : static_cast<int>(std::min<uint64_t>((until - nowUsec + 999) / 1000, 60'000));
        // Takes the earlier of the retry and the bus's deadline; -1 stands for no limit and must
        // not win the comparison.
        timeoutMs = timeoutMs < 0 ? busMs : std::min(timeoutMs, busMs);
      }
    }
    // Waits without the lock, so that registrations can go on meanwhile. An interrupting signal
    // just starts another pass.
    if (poll(watched, 2, timeoutMs) < 0 && errno != EINTR) {
      logger::E("RegisterDBusSignal: waiting for the bus: {}", errorutil::SystemErrorText(errno));
      return;
    }
    // Reading resets the counter; otherwise poll would return at once every time. A wake-up merged
    // into this read is not lost, since the next pass processes the bus in any case.
    if ((watched[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)!read(wake_.Fd(), &count, sizeof count);
    }
  }
}

}  // namespace

std::string ToText(const DBusValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // An empty value, which also stands for skipped or unreadable arguments, gives an empty
        // text. Doubles use the shortest form, 0.1 rather than 0.100000.
        if constexpr (std::is_same_v<T, std::monostate>) return "";
        else if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, uint8_t>) return std::to_string(unsigned{v});
        else if constexpr (std::is_same_v<T, double>) return fmt::format("{}", v);
        else return std::to_string(v);
      },
      value);
}

errorutil::Error RegisterDBusSignal(std::string_view busType, std::string_view interface,
                                    const std::vector<std::string>& members, std::string_view owner,
                                    std::shared_ptr<SignalSink> sink) {
  auto [connection, err] = Connection::Shared(busType);
  // The connection is null when there is an error, so it is used only without one.
  if (!err) err = connection->Register(interface, members, owner, std::move(sink));
  return errorutil::Wrap("RegisterDBusSignal", err);
}

void UnregisterDBusSignal(std::string_view busType, const std::shared_ptr<SignalSink>& sink) {
  auto [connection, err] = Connection::Shared(busType);
  // A failed connection can be ignored: without one on this bus there is no registration to
  // remove.
  if (!err) connection->Unregister(sink);
}

}  // namespace core
