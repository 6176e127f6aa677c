/*
 * Runs ParseInt32 over a table of texts and compares both the value and the full error text, since
 * a failed parse returns a defined value too.
 */
#include "datainterface/number.h"

#include <gtest/gtest.h>

namespace datainterface {
namespace {

TEST(ParseInt32, StrictDecimalWithinThirtyTwoBits) {
  // The rows sit on both edges of the range: -2147483648 is accepted, 2147483648 is one too many.
  // The long row of nines would overflow even 64 bits if its digits kept being added.
  const struct {
    const char* text;
    int32_t value;
    const char* error;  // "" for success
  } cases[] = {
      {"0", 0, ""},
      {"15", 15, ""},
      {"+20", 20, ""},
      {"-7", -7, ""},
      {"007", 7, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", INT32_MIN, ""},
      {"2147483648", 2147483647, "parsing number: \"2147483648\": value out of range"},
      {"-2147483649", INT32_MIN, "parsing number: \"-2147483649\": value out of range"},
      {"99999999999999999999999", 2147483647,
       "parsing number: \"99999999999999999999999\": value out of range"},
      {"", 0, "parsing number: \"\": invalid syntax"},
      {"-", 0, "parsing number: \"-\": invalid syntax"},
      {"30s", 0, "parsing number: \"30s\": invalid syntax"},
      {" 1", 0, "parsing number: \" 1\": invalid syntax"},
      {"1 ", 0, "parsing number: \"1 \": invalid syntax"},
      {"1_000", 0, "parsing number: \"1_000\": invalid syntax"},
      {"0x10", 0, "parsing number: \"0x10\": invalid syntax"},
      {"abc", 0, "parsing number: \"abc\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto [value, err] = ParseInt32(c.text);
    EXPECT_EQ(value, c.value) << c.text;
    // An error that tests false means success and is compared as an empty text.
    EXPECT_EQ(err ? err.Text() : "", c.error) << c.text;
  }
}

}  // namespace
}  // namespace datainterface
