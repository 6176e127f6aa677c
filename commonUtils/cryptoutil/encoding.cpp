/*
 * Converts between raw bytes and two text forms, hexadecimal and Base64. The hexadecimal side
 * works digit by digit with its own table, while the Base64 side leaves the conversion to
 * OpenSSL's block functions and does the sizing, checking and trimming around them. Both decoders
 * return an empty value with an error that gives the byte offset of the problem, except for an odd
 * hexadecimal length.
 */
#include "commonUtils/cryptoutil/encoding.h"

#include <openssl/evp.h>

namespace cryptoutil {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Returns -1 for a character that is no digit, which HexDecode tests before it combines two
// values.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0f];
  }
  return text;
}

errorutil::Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return {{}, errorutil::Error("odd length of hexadecimal text")};
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    // The first bad character of the pair is reported: "0g" fails at byte 1, "zz" at byte 0.
    if (high < 0 || low < 0) {
      const size_t at = high < 0 ? i : i + 1;
      return {{}, errorutil::Error(fmt::format("invalid hexadecimal character at byte {}", at))};
    }
    bytes += static_cast<char>(high << 4 | low);
  }
  return {std::move(bytes), {}};
}

std::string Base64Encode(std::string_view bytes) {
  // Three bytes become four characters, rounded up: 4 bytes give 4 * (6 / 3) = 8. The NUL that
  // EVP_EncodeBlock adds lands on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(written));
  return text;
}

errorutil::Result<std::string> Base64Decode(std::string_view text) {
  // EVP_DecodeBlock skips blanks and reports no padding, so the form is checked here first.
  const auto bad = [](size_t at) {
    return errorutil::Error(fmt::format("invalid base64 text at byte {}", at));
  };
  // Points at the start of the incomplete group: 5 characters give byte 4.
  if (text.size() % 4 != 0) return {{}, bad(text.size() - text.size() % 4)};
  // Stops at two, so in "Z===" the first "=" counts as data and is refused at byte 1.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!IsBase64Char(text[i])) return {{}, bad(i)};
  }
  std::string bytes(3 * (text.size() / 4), '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())) < 0) {
    return {{}, bad(0)};
  }
  // The decoder writes three bytes per group, with zeros for padding: "Zg==" yields 3 bytes, of
  // which 3 - 2 = 1 is kept.
  bytes.resize(bytes.size() - padding);
  return {std::move(bytes), {}};
}

}  // namespace cryptoutil
