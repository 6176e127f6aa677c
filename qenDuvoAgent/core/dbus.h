#pragma once
// The agent's D-Bus client: one connection per bus for the whole process, its own delivery
// task, match rules whose acceptance is checked, and signals handed to the registered sinks.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace core {

// Bus selector (`DBusType`): "SessionBus" selects the session bus, any other text the system bus.
inline constexpr std::string_view kSystemBus = "SystemBus";
inline constexpr std::string_view kSessionBus = "SessionBus";

// One argument of a signal with its D-Bus type kept (a uint32 is not an int32); object paths
// and signatures are texts; a container or a descriptor is kept as a gap (monostate).
using DBusValue = std::variant<std::monostate, bool, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
                               uint64_t, double, std::string>;

// A value written as text: numbers in decimal, true or false, a gap as "".
std::string ToText(const DBusValue& value);

struct DBusSignal {
  std::string sender;  // the sending connection's unique name
  std::string path;
  std::string name;  // interface, a dot, member
  std::vector<DBusValue> body;
};

// Where the client hands signals over. Offer never waits: false when there is no room, and the
// client offers the signal again shortly, so a full sink holds up nothing and loses nothing.
// Called on the client's delivery task.
class SignalSink {
 public:
  virtual ~SignalSink() = default;
  virtual bool Offer(const DBusSignal& signal) = 0;
};

// Adds the rule "type='signal',interface='<interface>',member='<member>'" for each member on
// the shared connection to the bus, checking the bus's answer to each (a refused rule fails the
// registration, and the rules added before it are taken back), then hands `sink` every signal
// of those rules that the current owner of the well-known name `owner` sent; another sender's
// signal is dropped with a debug line. Errors carry "RegisterDBusSignal".
errorutil::Error RegisterDBusSignal(std::string_view busType, std::string_view interface,
                                    const std::vector<std::string>& members, std::string_view owner,
                                    std::shared_ptr<SignalSink> sink);

// Takes `sink` off delivery and its rules off the bus; when this returns, it gets no more signals.
void UnregisterDBusSignal(std::string_view busType, const std::shared_ptr<SignalSink>& sink);

}  // namespace core
