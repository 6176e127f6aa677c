/*
 * Pins the signing text and fields byte by byte, since a changed byte gives another signature. The
 * helpers are checked first against fixed strings and digests; the Sign tests then build their
 * expected signature from those same helpers, so a helper's fault shows up in its own test. Times
 * are passed in as fixed Unix seconds, which keeps the results independent of the clock.
 */
#include "commonUtils/httputil/signing.h"

#include <gtest/gtest.h>

namespace httputil::signing {
namespace {

using std::chrono::system_clock;

system_clock::time_point At(int64_t unixSeconds) { return system_clock::time_point(std::chrono::seconds(unixSeconds)); }

TEST(Signing, DateTextIsUTCOnTheTwelveHourClock) {
  EXPECT_EQ(DateText(At(1709647629)), "03/05/2024 02:07:09 PM");  // 14:07:09 UTC
  EXPECT_EQ(DateText(At(1709596800)), "03/05/2024 12:00:00 AM");  // midnight
  EXPECT_EQ(DateText(At(1709640000)), "03/05/2024 12:00:00 PM");  // noon
  // One second before noon: the hour stays 11 and the half of the day has not yet changed.
  EXPECT_EQ(DateText(At(1709639999)), "03/05/2024 11:59:59 AM");
}

TEST(Signing, BodyHashAndSignatureAreBase64OfTheDigests) {
  EXPECT_EQ(BodyHash(""), "");
  // Published SHA-256 test input, so the expected value does not come from this code.
  EXPECT_EQ(BodyHash("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(Signature("key", "The quick brown fox jumps over the lazy dog"),
            "97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=");
  // 32 digest bytes fill 11 groups of three, the last one padded, and each group gives 4
  // characters: 44.
  EXPECT_EQ(Signature("", "text").size(), 44u);  // the empty key still signs
}

TEST(Signing, ResourceIsHostPortAndPathInLowerCase) {
  const struct {
    const char* url;
    const char* resource;
  } cases[] = {
      {"https://Mgmt.Example.com/DeviceServices/CheckIn?Id=7&x=Y", "mgmt.example.com/deviceservices/checkin"},
      {"https://mgmt.example.com/deviceservices/checkin", "mgmt.example.com/deviceservices/checkin"},
      {"https://mgmt.example.com:8443/api/v1/x", "mgmt.example.com:8443/api/v1/x"},
      {"http://mgmt.example.com", "mgmt.example.com"},
      {"https://h/a?b?c", "h/a"},
  };
  // The URL is streamed so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(Resource(c.url), c.resource) << c.url;
}

TEST(Signing, CanonicalTextLaysOutTheTwentyThreePieces) {
  // The resource "h/p" and the hash "HASH=" must meet as "h/pHASH=" on the last line.
  EXPECT_EQ(CanonicalText("POST", "application/json", "03/05/2024 02:07:09 PM", "dev-1", "h/p", "HASH="),
            "POST\n\n\napplication/json\n03/05/2024 02:07:09 PM\n\n\n\n\n\nsk-device-uid:dev-1\nh/pHASH=");
  // Without a body the text ends with the resource.
  EXPECT_EQ(CanonicalText("GET", "", "d", "dev", "h/p", ""), "GET\n\n\n\nd\n\n\n\n\n\nsk-device-uid:dev\nh/p");
}

TEST(Signing, SignSetsTheFieldsInOrderWithTheDeviceIdInLowerCase) {
  Headers headers;
  // A field set beforehand shows that Sign keeps it and puts its own after it.
  headers.Set("Content-Type", "application/json");
  const SigningIdentity identity{"secret", "DEV-ABC", "group-7", 12};
  Sign(headers, "POST", "https://h:8443/p?q=1", "application/json", "{}", identity, At(1709647629));

  // Spelled out with the values Sign must derive: "DEV-ABC" in lower case, the port kept, the
  // scheme and "?q=1" dropped.
  const std::string text = CanonicalText("POST", "application/json", "03/05/2024 02:07:09 PM", "dev-abc",
                                         "h:8443/p", BodyHash("{}"));
  const std::vector<Headers::Field> expected = {
      {"Content-Type", "application/json"},
      {"sk-auth-signature-version", "1"},
      {"sk-auth-realm", "device"},
      {"sk-device-uid", "dev-abc"},
      {"sk-auth-device-uid", "dev-abc"},
      {"sk-auth-group-id", "group-7"},
      {"sk-auth-signature-method", "HMAC-SHA256"},
      {"Date", "03/05/2024 02:07:09 PM"},
      {"deviceType", "12"},
      {"Authorization", "dev-abc:" + Signature("secret", text)},
  };
  // Vector equality compares order and number too, so a moved, missing or extra field fails.
  EXPECT_EQ(headers.Fields(), expected);
}

TEST(Signing, SameSecondSameSignatureNextSecondAnother) {
  const SigningIdentity identity{"k", "d", "g", 1};
  // Starts from fresh headers at each call, so two results can differ only through the time or the
  // URL.
  const auto sign = [&](int64_t when, std::string_view url) {
    Headers headers;
    Sign(headers, "GET", url, "", "", identity, At(when));
    return *headers.Get("Authorization");
  };
  EXPECT_EQ(sign(1709647629, "https://h/p"), sign(1709647629, "https://h/p"));
  EXPECT_NE(sign(1709647629, "https://h/p"), sign(1709647630, "https://h/p"));
  // Query and letter case take no part.
  EXPECT_EQ(sign(1709647629, "https://h/p"), sign(1709647629, "https://H/P?a=b"));
}

}  // namespace
}  // namespace httputil::signing
