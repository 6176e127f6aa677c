#pragma once
// Encoder and decoder of one connection's direction. Each value travels as one message: an
// unsigned content length, then the content, which starts with a signed type id; a negative
// id announces a definition of that type instead of a value. Record types are defined once
// per connection and direction, before their first value.

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/commandsocket/types.h"
#include "qenDuvoAgent/commandsocket/wire.h"

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace commandsocket {

// Header of a call: "APICommand." and the operation name, and the caller's call number.
struct Request {
  std::string serviceMethod;
  uint64_t seq = 0;
};

// Header of a reply: copied from the request, with the operation's error text (empty on success).
struct Response {
  std::string serviceMethod;
  uint64_t seq = 0;
  std::string error;
};

// Messages of this size or more are refused.
constexpr uint64_t kMaxMessageSize = uint64_t{1} << 30;

class Encoder {
 public:
  explicit Encoder(TypeIds& ids = ProcessTypeIds()) : ids_(ids) {}

  // Each call appends the messages of one value (its type's definition first, when this
  // encoder has not sent it yet) to `out`.
  void Request(std::string& out, const commandsocket::Request& request);
  void Response(std::string& out, const commandsocket::Response& response);
  void Text(std::string& out, std::string_view text);
  void Empty(std::string& out);

 private:
  // One value per field of `type`, in its order; the text or the number is used by type.
  struct FieldValue {
    std::string_view text;
    uint64_t number = 0;
  };
  void Record(std::string& out, const RecordType& type, std::span<const FieldValue> values);

  TypeIds& ids_;
  std::set<const RecordType*> defined_;
};

// Where a decoder's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `buffer`: the count read, 0 at the end of the input;
  // ErrWouldBlock from a source that does not wait and has no byte yet.
  virtual errorutil::Result<size_t> Read(char* buffer, size_t size) = 0;
};

extern const errorutil::Error ErrWouldBlock;  // "no data yet"

class Decoder {
 public:
  explicit Decoder(ByteSource& source) : source_(source) {}

  // Each call reads the definitions before the next value and then the value. The end of
  // the input before a value gives ErrEndOfInput; inside a message, ErrUnexpectedEOF. When
  // the source has no byte yet (ErrWouldBlock) the call can be made again once it has: a
  // message is taken only once it has arrived whole.
  errorutil::Error Request(commandsocket::Request& request);
  errorutil::Error Response(commandsocket::Response& response);
  errorutil::Error Text(std::string& text);
  errorutil::Error Discard();  // a value of any type

  // Whether bytes past the last value have been read already.
  bool Buffered() const { return position_ < buffer_.size(); }

 private:
  struct Value {
    int64_t type = 0;
    std::string_view content;  // in the buffer, valid until the next read
    size_t offset = 0;         // where the value starts, after its type id
  };
  errorutil::Error NextValue(Value& value);
  errorutil::Error NextMessage(std::string_view& content);
  errorutil::Error ReadMessage(std::string_view& content);
  errorutil::Error FillBuffer();
  // Where each field of a local record type goes, in its order.
  struct FieldTarget {
    std::string* text = nullptr;
    uint64_t* number = nullptr;
  };
  errorutil::Error Record(const RecordType& local, std::span<const FieldTarget> targets);
  errorutil::Error SkipValue(ByteReader& in, int64_t type, int depth) const;
  const PeerType* Find(int64_t type) const;

  ByteSource& source_;
  std::string buffer_;
  size_t position_ = 0;
  std::map<int64_t, PeerType> types_;
  errorutil::Error broken_;  // a failure of the stream itself: every later read repeats it
};

extern const errorutil::Error ErrEndOfInput;  // "EOF": the input ended between messages

}  // namespace commandsocket
