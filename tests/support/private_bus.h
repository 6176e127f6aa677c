#pragma once
// A private D-Bus daemon made the system bus of this process (DBUS_SYSTEM_BUS_ADDRESS, which
// programs started from here inherit), and connections of the test's own that send signals,
// with or without a service's well-known name.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/sync.h"

extern char** environ;

namespace qentest {

inline constexpr char kNetworkManager[] = "org.freedesktop.NetworkManager";
inline constexpr char kLogin1[] = "org.freedesktop.login1";
inline constexpr char kLogin1Manager[] = "org.freedesktop.login1.Manager";

// Any connection may own any name and send anything; `extra` adds to the configuration (limits).
// It listens at `socket`, by default in a folder of its own.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& extra = "", std::string socket = "") {
    ::chmod(dir_.Path().c_str(), 0755);  // a program running as the service account connects too
    if (socket.empty()) socket = dir_ / "bus";
    qentest::WriteFile(dir_ / "bus.conf",
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>system</type><listen>unix:path=" + socket + "</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                       "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>" + extra +
                       "</busconfig>\n");
    const std::string config = "--config-file=" + dir_ / "bus.conf";
    const char* argv[] = {"dbus-daemon", "--nofork", "--nopidfile", config.c_str(), nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    // Ready once a connection is taken: the socket exists a moment before the daemon listens.
    EXPECT_TRUE(qentest::Eventually([] {
      sd_bus* probe = nullptr;
      const int result = sd_bus_open_system(&probe);
      sd_bus_flush_close_unref(probe);
      return result >= 0;
    }));
  }
  ~PrivateBus() {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  qentest::TempDir dir_;
  pid_t pid_ = -1;
};

// A connection of its own on the private bus that sends signals, owning `name` when given.
class Emitter {
 public:
  explicit Emitter(const char* name = nullptr) {
    EXPECT_GE(sd_bus_open_system(&bus_), 0);
    if (name != nullptr) {
      EXPECT_GE(sd_bus_request_name(bus_, name, 0), 0);
    }
  }
  ~Emitter() { sd_bus_flush_close_unref(bus_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // Sends the signal and returns once the bus has routed it (a call to the bus after it).
  template <typename... Args>
  void Emit(const char* path, const char* interface, const char* member, const char* types, Args... args) {
    EXPECT_GE(sd_bus_emit_signal(bus_, path, interface, member, types, args...), 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    EXPECT_GE(sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetId", &error, &reply, ""),
              0);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  void State(uint32_t state) { Emit("/org/freedesktop/NetworkManager", kNetworkManager, "StateChanged", "u", state); }
  void SessionNew(const char* id) {
    Emit("/org/freedesktop/login1", kLogin1Manager, "SessionNew", "so", id, "/org/freedesktop/login1/session/x");
  }
  void SessionRemoved(const char* id) {
    Emit("/org/freedesktop/login1", kLogin1Manager, "SessionRemoved", "so", id, "/org/freedesktop/login1/session/x");
  }

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace qentest
