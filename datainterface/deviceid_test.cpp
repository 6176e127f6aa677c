#include "datainterface/deviceid.h"

#include <gtest/gtest.h>

namespace datainterface {
namespace {

TEST(DeviceIDFromFacts, UpperCaseSha256OfTheJoinedFacts) {
  // Nothing but the fallback platform: the SHA-256 of "Linux".
  EXPECT_EQ(DeviceIDFromFacts("", "", "Linux"),
            "4828E60247C1636F57B7446A314E7F599C12B53D40061CC851A1442004354FED");
  EXPECT_EQ(DeviceIDFromFacts("02:00:00:00:00:0b", "SERIAL-1", "debian"),
            "069102CE57EF1389366C943A6FD5A0AE03925A74F813D405477FF5092959A12E");
}

}  // namespace
}  // namespace datainterface
