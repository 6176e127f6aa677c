// GetMacAddress on real interfaces, inside a private network namespace of a helper thread.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "datainterface/macaddress.h"
#include "tests/support/sandbox.h"

namespace datainterface {
namespace {

// Runs `setup` (shell commands) in a fresh network namespace and returns GetMacAddress there.
std::string MacAddressInNamespace(const std::string& setup) {
  std::string mac = "<not run>";
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    if (std::system(setup.c_str()) != 0) return;
    mac = GetMacAddress();
  }).join();
  return mac;
}

TEST(GetMacAddress, ChoosesTheFirstSuitableInterfaceByIndex) {
  QEN_REQUIRE_SANDBOX();
  // lo (index 1, up, all-zero address) and tn0 (up, no hardware address) are skipped; yy is
  // down; zz comes before aa by index although not by name.
  const std::string setup =
      "set -e; ip link set lo up;"
      "ip tuntap add mode tun tn0; ip link set tn0 up;"
      "ip link add zz index 11 address 02:00:00:00:00:0b type veth peer name yy index 10 address "
      "02:00:00:00:00:0a;"
      "ip link add aa index 12 address 02:00:00:00:00:0c type veth peer name bb index 13;"
      "ip link set zz up; ip link set aa up";
  EXPECT_EQ(MacAddressInNamespace(setup), "02:00:00:00:00:0b");
}

TEST(GetMacAddress, EmptyWhenOnlyLoopbackIsUp) {
  QEN_REQUIRE_SANDBOX();
  EXPECT_EQ(MacAddressInNamespace("set -e; ip link set lo up;"
                                  "ip link add zz address 02:00:00:00:00:0b type veth peer name yy"),
            "");
}

}  // namespace
}  // namespace datainterface
