/*
 * Checks the encoders against fixed texts, the decoders against the same pairs in reverse, and
 * that malformed input yields an error.
 */
#include "commonUtils/cryptoutil/encoding.h"

#include <gtest/gtest.h>

namespace cryptoutil {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  // The explicit length keeps the leading NUL, which would otherwise end the literal at once.
  const std::string bytes("\x00\x01\xab\xff", 4);
  EXPECT_EQ(HexEncode(bytes), "0001abff");
  EXPECT_EQ(HexDecode("0001ABff").value, bytes);
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_FALSE(HexDecode("").err);
}

TEST(Hex, RefusesOddLengthAndForeignCharacters) {
  for (const char* bad : {"abc", "0g", "zz", "12 4"}) {
    const auto [value, err] = HexDecode(bad);
    EXPECT_TRUE(err) << bad;
    EXPECT_EQ(value, "") << bad;
  }
}

TEST(Base64, StandardPaddedAlphabet) {
  const struct {
    // The last case yields the 6-bit values 62, 63 and 60, so it covers both "+" and "/" along
    // with padding.
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    const auto [bytes, err] = Base64Decode(c.text);
    EXPECT_FALSE(err) << c.text;
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(Base64, RefusesMalformedText) {
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9"}) {
    EXPECT_TRUE(Base64Decode(bad).err) << bad;
  }
}

}  // namespace
}  // namespace cryptoutil
