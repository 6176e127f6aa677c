/*
 * Checks the choice of address on made-up lists, and the listing on the host's real interfaces.
 * Only the order of the real list is checked, since its contents differ between hosts. The order
 * matters to the choice: "first" means the lowest index only because the list is sorted that way.
 */
#include "datainterface/macaddress.h"

#include <gtest/gtest.h>
#include <net/if.h>

namespace datainterface {
namespace {

TEST(SelectMacAddress, FirstInterfaceUpWithASixByteNonZeroAddress) {
  const std::vector<uint8_t> zero(6, 0);
  // The bytes cover the text form: 0xAB must come out as "ab", and 0x0c and 0x00 must keep their
  // leading zero.
  const std::vector<uint8_t> a{0x02, 0xAB, 0x00, 0x0c, 0xfe, 0x01};
  const std::vector<uint8_t> b{0x02, 0, 0, 0, 0, 0x02};
  const std::vector<uint8_t> longer(20, 0x11);
  // Names stay empty because the choice does not look at them. In the "skipped" cases b follows
  // the unsuitable interface, so its address shows that the walk went on.
  const struct {
    const char* name;
    std::vector<NetInterface> interfaces;
    const char* mac;
  } cases[] = {
      {"no interfaces", {}, ""},
      {"loopback up, zero address", {{1, "", IFF_UP, zero}}, ""},
      {"down skipped", {{1, "", 0, a}, {2, "", IFF_UP, b}}, "02:00:00:00:00:02"},
      {"no address skipped", {{1, "", IFF_UP, {}}, {2, "", IFF_UP, b}}, "02:00:00:00:00:02"},
      {"longer address skipped", {{1, "", IFF_UP, longer}, {2, "", IFF_UP, b}}, "02:00:00:00:00:02"},
      {"short address skipped", {{1, "", IFF_UP, {1, 2, 3, 4}}, {2, "", IFF_UP, b}}, "02:00:00:00:00:02"},
      {"first qualifying wins", {{1, "", IFF_UP, zero}, {2, "", IFF_UP, a}, {3, "", IFF_UP, b}}, "02:ab:00:0c:fe:01"},
      {"none qualifies", {{1, "", IFF_UP, zero}, {2, "", 0, a}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SelectMacAddress(c.interfaces), c.mac) << c.name;
}

TEST(ListNetInterfaces, ListsTheHostsInterfacesInIndexOrder) {
  auto [interfaces, err] = ListNetInterfaces();
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(interfaces.empty());
  // Strictly less, so an interface listed twice under one index fails as well.
  for (size_t i = 1; i < interfaces.size(); ++i) EXPECT_LT(interfaces[i - 1].index, interfaces[i].index);
}

}  // namespace
}  // namespace datainterface
