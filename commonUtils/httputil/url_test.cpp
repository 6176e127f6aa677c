#include <gtest/gtest.h>

#include "commonUtils/httputil/proxy.h"
#include "commonUtils/httputil/request.h"
#include "commonUtils/httputil/url.h"

namespace httputil {
namespace {

TEST(URL, RedactionHidesUserInformation) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://user:p%40ss@proxy:3128/x?y@z", "http://xxxxx@proxy:3128/x?y@z"},
      {"http://user@proxy", "http://xxxxx@proxy"},
      {"user:pass@proxy:3128", "xxxxx@proxy:3128"},
      {"http://proxy:3128/a@b", "http://proxy:3128/a@b"},
      {"http://proxy", "http://proxy"},
      {"http:/alice:s3cret@proxy:3128", "http:/xxxxx@proxy:3128"},
      {"http:///alice:s3cret@proxy:3128/", "http:///xxxxx@proxy:3128/"},
      {"http:alice:s3cret@proxy:3128", "xxxxx@proxy:3128"},
      {"alice:s3cret@proxy:3128/a://b@c", "xxxxx@proxy:3128/a://b@c"},
      {"http://alice:s3cret@proxy:99999", "http://xxxxx@proxy:99999"},
      {"http://alice:s3c/ret@proxy", "http://xxxxx@proxy"},
      // What the parser reads as user information, in whatever form it is written.
      {"1://u:p@h", "1://xxxxx@h"},
      {"+a.b://u:p@h/x", "+a.b://xxxxx@h/x"},
      {"CORP\\alice:pw@proxy:8080", "xxxxx@proxy:8080"},
      {"http:\\\\alice:pw@proxy", "xxxxx@proxy"},
      {"imap://u:p;AUTH=x@h", "imap://xxxxx@h"},
      {"http://[::1]:80@h", "http://xxxxx@h"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.in), c.out) << c.in;
}

TEST(URL, QueryEscapeKeepsOrdinaryIdsAndMakesAnythingElseOneValue) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"com.skelmar.linux.agent.x86_64.deb", "com.skelmar.linux.agent.x86_64.deb"},
      {"24.03.0-5~rc", "24.03.0-5~rc"},
      {"a&current_duvo_version=0", "a%26current_duvo_version%3D0"},
      {"../x y/#?+%", "..%2Fx%20y%2F%23%3F%2B%25"},
      {std::string("\xc3\xa9\0", 3), "%C3%A9%00"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.out) << c.in;
}

TEST(URL, NoFormOfCredentialsSurvivesRedactionOrAParseError) {
  const char* forms[] = {
      "http://alice:s3cret@proxy:3128",  "http:/alice:s3cret@proxy:3128",   "http:///alice:s3cret@proxy:3128",
      "HTTP://alice:s3cret@proxy",       "http:alice:s3cret@proxy:3128",    "alice:s3cret@proxy:3128",
      "http://alice:s3cret@proxy/x://y", "alice:s3cret@proxy:3128/a://b",   "http://alice:s3cret@proxy:99999",
      "http:/alice:s3cret@proxy:99999",  "http:///alice:s3cret@proxy:99999", "http://alice@s3cret@proxy",
      "http://alice:s3c#ret@proxy",      "http://alice:s3c/ret@proxy",      "http:\\\\alice:s3cret@proxy",
      "socks5h://alice:s3cret@proxy",    "http://alice:s3cret@proxy\n",     "http://alice:s3cret@[::1:99999",
      "1://alice:s3cret@proxy",          "+x://alice:s3cret@proxy",         "CORP\\alice:s3cret@proxy:8080",
      "CORP\\alice:s3cret@[::1:99999",   "imap://alice:s3cret;AUTH=x@h",    "1://alice:s3cret@[::1:99999",
  };
  for (const char* form : forms) {
    for (const std::string& text : {RedactURL(form), ParseURL(form).err.Text(), ParseURL(form, "http").err.Text()}) {
      EXPECT_EQ(text.find("s3c"), std::string::npos) << form << " gave " << text;
      EXPECT_EQ(text.find("alice"), std::string::npos) << form << " gave " << text;
    }
  }
}

TEST(Proxy, ParsedProxyHasSchemeAndPortAndCredentialsApart) {
  const struct {
    const char* in;
    const char* address;
    const char* authorization;
  } cases[] = {
      {"proxy.corp:3128", "http://proxy.corp:3128", ""},
      {"http://proxy.corp", "http://proxy.corp:80", ""},
      {"https://proxy.corp", "https://proxy.corp:443", ""},
      {"http://al%40ice:pw@10.0.0.1:8080", "http://10.0.0.1:8080", "Basic YWxAaWNlOnB3"},  // al@ice:pw
  };
  for (const auto& c : cases) {
    const auto [proxy, err] = ParseProxy(c.in);
    ASSERT_FALSE(err) << c.in << ": " << err.Text();
    EXPECT_EQ(proxy.address, c.address) << c.in;
    EXPECT_EQ(BasicAuthorizationFromURL(proxy.url), c.authorization) << c.in;
  }
}

TEST(Proxy, LocalHostIsTheNameAndLoopbackAddresses) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.8.9.10", "[::1]", "::1"}) {
    EXPECT_TRUE(IsLocalHost(host)) << host;
  }
  for (const char* host : {"localhost.example", "10.0.0.1", "[::2]", "mgmt.example.com", ""}) {
    EXPECT_FALSE(IsLocalHost(host)) << host;
  }
}

TEST(Request, URLChecks) {
  EXPECT_FALSE(CheckRequestURL("https://h/p?q=1"));
  EXPECT_FALSE(CheckRequestURL("relative/path"));  // made, then refused as not absolute
  EXPECT_EQ(CheckRequestURL("https://h/p\n").Text(),
            R"(making the request: parse: "https://h/p\n": invalid control character in URL)");
  EXPECT_TRUE(CheckRequestURL("https://h:70000/"));

  EXPECT_TRUE(IsAbsoluteURLOrPath("https://h/p"));
  EXPECT_TRUE(IsAbsoluteURLOrPath("/only/a/path"));
  EXPECT_FALSE(IsAbsoluteURLOrPath("relative/path"));
  EXPECT_FALSE(IsAbsoluteURLOrPath(""));
}

TEST(Request, HeaderFieldsThatWouldBreakTheMessageAreRefused) {
  Headers good;
  good.Set("X-Token", "a b");
  good.Set("Content-Type", "");
  EXPECT_FALSE(CheckHeaderFields(good));
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-Bad", "v\r\nInjected: 1"}, {"X\nY", "v"}, {"", "v"}, {"X:Y", "v"}, {"X", std::string("a\0b", 3)}}) {
    Headers bad;
    bad.Set(name, value);
    EXPECT_TRUE(CheckHeaderFields(bad)) << name;
  }
}

TEST(Request, CookiesCarryNameAndCleanedValue) {
  EXPECT_EQ(CookieHeader({}), "");
  EXPECT_EQ(CookieHeader({{"a", "1"}, {"b", "x y"}, {"c", "p;q\"r\\s\r\n"}, {"d\r\ne", "v"}}),
            "a=1; b=\"x y\"; c=pqrs; d--e=v");
}

}  // namespace
}  // namespace httputil
