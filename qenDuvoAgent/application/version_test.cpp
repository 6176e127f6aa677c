/*
 * Checks the two version orders against tables of pairs, each compared both ways round. Where dpkg
 * is installed, the Debian table is also held against dpkg's own answer, so a wrong row can be
 * told from a wrong comparison.
 */
#include "qenDuvoAgent/application/version.h"

#include <gtest/gtest.h>

#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"

namespace application {
namespace {

// The comparisons promise only a sign, so their results are brought down to -1, 0 or 1 before they
// are compared.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The two versions and the order of the first against the second: -1, 0 or 1.
struct Order {
  const char* a;
  const char* b;
  int order;
};

// The comparison gives the order both ways round.
void ExpectOrder(int (*compare)(std::string_view, std::string_view), const Order& c) {
  EXPECT_EQ(Sign(compare(c.a, c.b)), c.order) << c.a << " vs " << c.b;
  EXPECT_EQ(Sign(compare(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
}

// dpkg's own order of the two: -1, 0 or 1.
int DpkgOrder(const std::string& dpkg, const std::string& a, const std::string& b) {
  // Asks about one relation after the other; dpkg exits with success for the one that holds. For
  // "1.0" and "1.1" the first question, "lt", already gives -1.
  for (const auto& [relation, sign] : {std::pair{"lt", -1}, std::pair{"eq", 0}, std::pair{"gt", 1}}) {
    processutil::Process process;
    process.AppPath = dpkg;
    process.Args = {"--compare-versions", a, relation, b};
    if (!process.Run().err) return sign;
  }
  // No row expects 99, so a pair for which dpkg confirms no relation fails the test.
  return 99;
}

TEST(Versions, DebianOrderAgreesWithDpkg) {
  // The pair around 18446744073709551615, the largest 64-bit value, would come out wrong if digit
  // runs were read into an integer.
  const Order cases[] = {
      {"1.0", "1.0", 0},
      {"1.0", "1.1", -1},
      {"1.10", "1.9", 1},
      {"1.0-1", "1.0-2", -1},
      {"1.0-10", "1.0-9", 1},
      {"1:0.9", "2.0", 1},
      {"0:1.0", "1.0", 0},
      {"1.0~rc1", "1.0", -1},
      {"1.0~~", "1.0~", -1},
      {"1.0~rc1", "1.0~rc2", -1},
      {"1.0a", "1.0", 1},
      {"1.0+b1", "1.0", 1},
      {"1.0+b1", "1.0.1", -1},
      {"1.0-1ubuntu1", "1.0-1", 1},
      {"2.30-1+deb12u1", "2.30-1", 1},
      {"007", "7", 0},
      {"1.2.3", "1.2.3.0", -1},
      {"1.0", "", 1},
      {"a", "1", 1},
      {"1.0.", "1.0", 1},
      {"18446744073709551616", "18446744073709551615", 1},
      {"1-2-3", "1-2-4", -1},
      {"1.0-1.a", "1.0-1+a", 1},
  };
  const auto dpkg = processutil::LookPath("dpkg");
  for (const auto& c : cases) {
    ExpectOrder(CompareDebianVersions, c);
    // Pairs with an empty version are left to the comparison alone and not put to dpkg.
    if (!dpkg.err && *c.a != '\0' && *c.b != '\0') {
      EXPECT_EQ(DpkgOrder(dpkg.value, c.a, c.b), c.order) << "the table itself is off: " << c.a << " vs " << c.b;
    }
  }
}

TEST(Versions, RpmOrder) {
  // In "1a" against "1.0" the leading 1 is equal, then the letters meet the number 0 and lose.
  const Order cases[] = {
      {"1.0", "1.0", 0},      {"1.0", "1.0.1", -1},    {"1.10", "1.9", 1},        {"1.0a", "1.0", 1},
      {"1.0a", "1.0b", -1},   {"1a", "1.0", -1},  // a number is newer than letters
      {"1.0~rc1", "1.0", -1}, {"1.0^git1", "1.0", 1},  {"1.0^git1", "1.0.1", -1}, {"1.0~rc1^x", "1.0~rc1", 1},
      {"1_0", "1.0", 0},                                                     // separators only part segments
      {"2:1.0", "1:9.9", 1},  {"1.0-2", "1.0-10", -1}, {"1.0-2", "1.0", 0},  // a release missing on one side does not
                                                                             // decide
      {"010", "10", 0},       {"1.0", "", 1},
  };
  for (const auto& c : cases) ExpectOrder(CompareRpmVersions, c);
}

}  // namespace
}  // namespace application
