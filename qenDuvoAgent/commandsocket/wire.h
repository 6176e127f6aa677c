#pragma once
// The integer and text encodings of the command socket's stream format.
//
// Unsigned: 0..127 is one byte; larger values are a byte holding the negated count of the
// big-endian bytes that follow (0xFF for one ... 0xF8 for eight), without leading zeros.
// Signed: i >= 0 maps to 2i, i < 0 to 2(-i-1)+1, then encoded as unsigned.
// Text: unsigned byte length, then the bytes.

#include "commonUtils/errorutil/error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace commandsocket {

void PutUint(std::string& out, uint64_t value);
void PutInt(std::string& out, int64_t value);
void PutText(std::string& out, std::string_view text);

// Reads the encodings back from one message's content. Every read fails with an error once
// the content runs short or holds an impossible value.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}

  errorutil::Error Uint(uint64_t& value);
  errorutil::Error Int(int64_t& value);
  errorutil::Error Text(std::string& text);
  errorutil::Error Skip(uint64_t count);

  size_t Remaining() const { return data_.size(); }
  bool Empty() const { return data_.empty(); }

 private:
  std::string_view data_;
};

// How many bytes follow the first byte of an unsigned integer: 0 to 8, or -1 when the first
// byte announces more than eight.
int UintTailSize(uint8_t first);
// The value of an unsigned integer from its first byte and the `UintTailSize` bytes after it.
uint64_t UintValue(uint8_t first, std::string_view tail);

extern const errorutil::Error ErrUnexpectedEOF;  // "unexpected EOF": input ended inside a message
extern const errorutil::Error ErrUintRange;      // first byte announces more than eight bytes

}  // namespace commandsocket
