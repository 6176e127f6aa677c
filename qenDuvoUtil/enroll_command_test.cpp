/*
 * Runs parseURL over a table of addresses and checks the returned text, how its error starts and
 * whether there is an error at all.
 */
#include <gtest/gtest.h>

#include "qenDuvoUtil/enroll_command.h"

namespace qenduvoutil {
namespace {

TEST(ParseURL, MakesAnHTTPSBase) {
  struct Case {
    const char* text;
    const char* url;
    const char* err;  // the start of the error, "" for none
  };
  const Case cases[] = {
      {"http://mgmt.example.test", "https://mgmt.example.test", ""},
      {"mgmt.example.test:8443/base", "https://mgmt.example.test:8443/base", ""},
      {"https://mgmt.example.test", "https://mgmt.example.test", ""},
      {"", "", "parseURL: empty arguments"},
      {"https://", "https://", "parseURL: parse: "},
  };
  for (const Case& c : cases) {
    auto [url, err] = parseURL(c.text);
    EXPECT_EQ(url, c.url) << c.text;
    EXPECT_TRUE(err.Text().starts_with(c.err)) << c.text << ": " << err.Text();
    // Every text starts with "", so only this check catches an unexpected error in the cases that
    // want none.
    EXPECT_EQ(static_cast<bool>(err), *c.err != '\0') << c.text;
  }
}

}  // namespace
}  // namespace qenduvoutil
