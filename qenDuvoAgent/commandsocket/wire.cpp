/*
 * Converts integers and texts to and from the stream's bytes. Signed values and text lengths pass
 * through the unsigned form in both directions, so its range and length checks cover them as well.
 * A failed integer read leaves the reader where it was, while a text cut short has already used up
 * its length prefix.
 */
#include "qenDuvoAgent/commandsocket/wire.h"

#include <bit>

namespace commandsocket {

const errorutil::Error ErrUnexpectedEOF("unexpected EOF");
const errorutil::Error ErrUintRange("encoded unsigned integer out of range");

void PutUint(std::string& out, uint64_t value) {
  if (value <= 0x7F) {
    out.push_back(static_cast<char>(value));
    return;
  }
  // Rounds the significant bits up to whole bytes: 300 has 9 bits, so 2 bytes, written as FE 01
  // 2C.
  const int bytes = (64 - std::countl_zero(value) + 7) / 8;
  out.push_back(static_cast<char>(256 - bytes));
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

void PutInt(std::string& out, int64_t value) {
  const uint64_t bits = static_cast<uint64_t>(value);
  // The complement of -3 is 2, giving 5, while 3 gives 6. Complementing instead of negating also
  // fits the smallest int64_t, which becomes the largest uint64_t.
  PutUint(out, value < 0 ? (~bits << 1) | 1 : bits << 1);
}

void PutText(std::string& out, std::string_view text) {
  PutUint(out, text.size());
  out.append(text);
}

int UintTailSize(uint8_t first) {
  if (first <= 0x7F) return 0;
  const int bytes = 256 - first;
  // First bytes 0x80 to 0xF7 would announce 128 down to 9 bytes, more than a uint64_t holds.
  return bytes > 8 ? -1 : bytes;
}

uint64_t UintValue(uint8_t first, std::string_view tail) {
  if (tail.empty()) return first;
  uint64_t value = 0;
  for (unsigned char byte : tail) value = (value << 8) | byte;
  return value;
}

errorutil::Error ByteReader::Uint(uint64_t& value) {
  if (data_.empty()) return ErrUnexpectedEOF;
  const auto first = static_cast<uint8_t>(data_.front());
  const int tail = UintTailSize(first);
  if (tail < 0) return ErrUintRange;
  if (data_.size() < static_cast<size_t>(tail) + 1) return ErrUnexpectedEOF;
  value = UintValue(first, data_.substr(1, tail));
  data_.remove_prefix(tail + 1);
  return {};
}

errorutil::Error ByteReader::Int(int64_t& value) {
  uint64_t bits = 0;
  if (auto err = Uint(bits)) return err;
  const uint64_t magnitude = bits >> 1;
  value = static_cast<int64_t>((bits & 1) != 0 ? ~magnitude : magnitude);
  return {};
}

errorutil::Error ByteReader::Text(std::string& text) {
  uint64_t size = 0;
  if (auto err = Uint(size)) return err;
  // Checked before the copy, so an oversized length allocates nothing.
  if (size > data_.size()) return ErrUnexpectedEOF;
  text.assign(data_.substr(0, size));
  data_.remove_prefix(size);
  return {};
}

errorutil::Error ByteReader::Skip(uint64_t count) {
  if (count > data_.size()) return ErrUnexpectedEOF;
  data_.remove_prefix(count);
  return {};
}

}  // namespace commandsocket
