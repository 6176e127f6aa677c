/*
 * Escapes text for messages in one pass over the bytes. ASCII goes through a switch, while bytes
 * from 0x80 up are first tested as the start of a UTF-8 sequence, which is copied whole if valid.
 */
#include "commonUtils/errorutil/text.h"

#include <fmt/format.h>

namespace errorutil {
namespace {

// Length of the valid UTF-8 sequence of at least two bytes starting at text[i], or 0.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  // Keeps the payload bits of the lead: for length 2 the mask is 0x1F, so C3 A9 gives 3 << 6 |
  // 0x29 = 0xE9.
  char32_t rune = lead & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (c & 0x3F);
  }
  const bool surrogate = rune >= 0xD800 && rune <= 0xDFFF;
  // A value below min is overlong: E0 80 80 decodes to 0, under 0x800.
  return (rune < min || rune > 0x10FFFF || surrogate) ? 0 : length;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (size_t n = Utf8SequenceLength(text, i)) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        // Only this byte is escaped; the scan resumes at the next one, which may start a valid
        // sequence.
        out += fmt::format("\\x{:02x}", c);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace errorutil
