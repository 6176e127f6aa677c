/*
 * Pins down the exact text of the two helpers behind the Wi-Fi command: shell escaping and the
 * proxy script.
 */
#include <gtest/gtest.h>

#include <string>

#include "qenDuvoAgent/profile/wifi.h"

namespace profile {
namespace {

TEST(WiFiEscaping, SpecialCharactersOnly) {
  EXPECT_EQ(escapeSpecialCharacters(R"(a"b$c\d`e'f)"), R"(a\"b\$c\\d\`e'f)");
  EXPECT_EQ(escapeSpecialCharacters(""), "");
}

TEST(WiFiPACScript, BypassBlockFromThePatterns) {
  // The blank after a comma is dropped, and two leading blanks shrink to one. A trailing comma
  // adds an empty pattern, while a leading one leaves out the whole block. "a%d" must come through
  // unformatted.
  const struct {
    const char* bypass;
    const char* block;
  } cases[] = {
      {"*.local, 10.*", "\n\tif (shExpMatch(host, \"*.local\")) || (shExpMatch(host, \"10.*\"))\n\t{\n\t\treturn "
                        "\"DIRECT\";\n\t}\n"},
      {"a%d", "\n\tif (shExpMatch(host, \"a%d\"))\n\t{\n\t\treturn \"DIRECT\";\n\t}\n"},
      {"  two ,", "\n\tif (shExpMatch(host, \" two \")) || (shExpMatch(host, \"\"))\n\t{\n\t\treturn \"DIRECT\";\n\t}\n"},
      {"", ""},
      {",a", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(createPACScript(c.bypass, "proxy.example", "3128"),
              std::string("function FindProxyForURL(url, host) {\n\n\t") + c.block +
                  "\n\n\treturn \"PROXY proxy.example:3128; DIRECT\"\n}")
        << c.bypass;
  }
}

}  // namespace
}  // namespace profile
