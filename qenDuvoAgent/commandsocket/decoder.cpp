/*
 * Decodes a stream of length-prefixed messages into headers and text, or reads past a body nobody
 * wants. Bytes pass from source_ into buffer_, whole messages are cut from it, type definitions
 * are stored in types_, and the first real value is read against the peer's own definition. When
 * the source has no data yet, buffered bytes and stored definitions stay in place, so the same
 * call can simply be repeated. A framing error is kept in broken_ and ends all further decoding.
 */
#include "qenDuvoAgent/commandsocket/codec.h"

#include <limits>
#include <vector>

namespace commandsocket {
namespace {

// Both the size of one read and the amount of consumed bytes that makes compacting the buffer
// worthwhile.
constexpr size_t kReadChunk = 16 * 1024;
// Values of a peer's own types may nest; deeper nesting than this is refused so that a
// crafted value cannot exhaust the stack.
constexpr int kMaxNesting = 100;

errorutil::Error ExtraData() { return errorutil::Error("extra data after value"); }

}  // namespace

const errorutil::Error ErrEndOfInput("EOF");
const errorutil::Error ErrWouldBlock("no data yet");

errorutil::Error Decoder::FillBuffer() {
  // Consumed bytes are dropped when nothing follows them or when at least one chunk has piled up,
  // so small messages do not move the rest each time. With position_ at 16384 of 20000 bytes, the
  // remaining 3616 move to the front; with 100 of 150, nothing moves.
  if (position_ == buffer_.size() || position_ >= kReadChunk) {
    buffer_.erase(0, position_);
    position_ = 0;
  }
  // Read on the stack: a connection that waits for its request holds only the bytes that came.
  char chunk[kReadChunk];
  auto [count, err] = source_.Read(chunk, sizeof chunk);
  // Appended before the error is checked, so bytes that come together with an error are not lost.
  buffer_.append(chunk, count);
  if (err) return err;
  if (count == 0) return ErrEndOfInput;
  return {};
}

errorutil::Error Decoder::NextMessage(std::string_view& content) {
  if (broken_) return broken_;
  auto err = ReadMessage(content);
  // Past a failed message the stream can no longer be split into messages.
  if (err && !err.Is(ErrWouldBlock)) broken_ = err;
  return err;
}

errorutil::Error Decoder::ReadMessage(std::string_view& content) {
  // Nothing is taken from the buffer until the whole message is in it. The buffer only grows
  // as bytes arrive, so a large announced length costs nothing until the peer sends it.
  for (;;) {
    // Taken anew in each round, since FillBuffer may move or reallocate the buffer.
    const std::string_view available = std::string_view(buffer_).substr(position_);
    const bool inMessage = !available.empty();
    if (inMessage) {
      const auto first = static_cast<uint8_t>(available.front());
      const int tail = UintTailSize(first);
      if (tail < 0) return ErrUintRange;
      const size_t prefix = 1 + static_cast<size_t>(tail);
      if (available.size() >= prefix) {
        const uint64_t size = UintValue(first, available.substr(1, prefix - 1));
        if (size >= kMaxMessageSize) return errorutil::Errorf("decode", "message too big: {} bytes", size);
        // Comparing the bytes after the prefix avoids a sum, and the check above rules out
        // underflow. A tail of 2 gives a prefix of 3; with a size of 300 the message is taken once
        // 303 bytes are there.
        if (available.size() - prefix >= size) {
          // A view into buffer_, valid until the next FillBuffer.
          content = available.substr(prefix, size);
          position_ += prefix + size;
          return {};
        }
      }
    }
    if (auto err = FillBuffer()) {
      // The end of the input between messages is an orderly end; inside one it is not.
      if (err.Is(ErrEndOfInput) && inMessage) return ErrUnexpectedEOF;
      return err;
    }
  }
}

// Stores definitions until a value arrives. Id -n defines type n, id n carries a value of it. A
// definition stays stored if the value after it is still pending, so a repeated call goes on from
// there.
errorutil::Error Decoder::NextValue(Value& value) {
  for (;;) {
    std::string_view content;
    if (auto err = NextMessage(content)) return err;
    ByteReader in(content);
    int64_t id = 0;
    if (auto err = in.Int(id)) return err;
    if (id >= 0) {
      value.type = id;
      // Where the value starts after its id: with 10 bytes of content and 9 remaining, the offset
      // is 1.
      value.offset = content.size() - in.Remaining();
      value.content = content;
      return {};
    }
    // The minimum is tested first because negating it would overflow.
    if (id == std::numeric_limits<int64_t>::min() || -id < kFirstRecordId) {
      return errorutil::Errorf("decode", "definition of reserved type id {}", id);
    }
    if (types_.contains(-id)) return errorutil::Errorf("decode", "duplicate type {} received", -id);
    PeerType type;
    if (auto err = ParsePeerType(in, type)) return err;
    if (!in.Empty()) return ExtraData();
    types_.emplace(-id, std::move(type));
  }
}

// Null for an id the peer has not defined. The pointer refers into types_.
const PeerType* Decoder::Find(int64_t type) const {
  auto it = types_.find(type);
  return it == types_.end() ? nullptr : &it->second;
}

// `targets` must follow the order of local.fields, since one index selects from both, and each
// target's kind must fit its field's type.
errorutil::Error Decoder::Record(const RecordType& local, std::span<const FieldTarget> targets) {
  Value value;
  if (auto err = NextValue(value)) return err;
  const PeerType* peer = Find(value.type);
  if (peer == nullptr || peer->kind != PeerType::Kind::Record) {
    return errorutil::Errorf("decode", "type mismatch: expected {}, received type {}", local.name,
                             value.type);
  }
  // Fields are matched by name; fields this side does not know are skipped.
  constexpr size_t kUnknown = std::numeric_limits<size_t>::max();
  // Maps the peer's field positions to local ones: peer fields B, X, A against local A, B give 1,
  // kUnknown, 0.
  std::vector<size_t> localIndex(peer->fields.size(), kUnknown);
  bool matched = false;
  for (size_t i = 0; i < peer->fields.size(); ++i) {
    for (size_t j = 0; j < local.fields.size(); ++j) {
      if (peer->fields[i].name != local.fields[j].name) continue;
      if (peer->fields[i].type != local.fields[j].type) {
        return errorutil::Errorf("decode", "wrong type {} for received field {}.{}",
                                 peer->fields[i].type, local.name, local.fields[j].name);
      }
      localIndex[i] = j;
      matched = true;
    }
  }
  if (!matched) return errorutil::Errorf("decode", "no fields matched for {}", local.name);

  ByteReader in(value.content.substr(value.offset));
  auto err = ForEachField(in, peer->fields.size(), [&](size_t index) -> errorutil::Error {
    // An unknown field must still be read through, or the next field would start at the wrong
    // byte.
    if (localIndex[index] == kUnknown) return SkipValue(in, peer->fields[index].type, 0);
    const FieldTarget& target = targets[localIndex[index]];
    return target.text != nullptr ? in.Text(*target.text) : in.Uint(*target.number);
  });
  if (err) return err;
  return in.Empty() ? errorutil::Error() : ExtraData();
}

errorutil::Error Decoder::Request(commandsocket::Request& request) {
  // Record does not write a field the peer's type lacks, so clearing keeps an earlier value from
  // showing through.
  request = {};
  const FieldTarget targets[] = {{&request.serviceMethod}, {nullptr, &request.seq}};
  return Record(kRequestType, targets);
}

errorutil::Error Decoder::Response(commandsocket::Response& response) {
  response = {};
  const FieldTarget targets[] = {
      {&response.serviceMethod}, {nullptr, &response.seq}, {&response.error}};
  return Record(kResponseType, targets);
}

errorutil::Error Decoder::Text(std::string& text) {
  Value value;
  if (auto err = NextValue(value)) return err;
  // The message is already taken whole, so after this error the next one can still be decoded.
  if (value.type != kText) {
    return errorutil::Errorf("decode", "type mismatch: expected text, received type {}", value.type);
  }
  ByteReader in(value.content.substr(value.offset));
  uint64_t delta = 0;
  if (auto err = in.Uint(delta)) return err;
  if (delta != 0) return errorutil::Error("decode: corrupted data: non-zero delta for text");
  if (auto err = in.Text(text)) return err;
  return in.Empty() ? errorutil::Error() : ExtraData();
}

// NextValue has already moved past the message; walking through the value here only checks that it
// is well formed.
errorutil::Error Decoder::Discard() {
  Value value;
  if (auto err = NextValue(value)) return err;
  ByteReader in(value.content.substr(value.offset));
  const PeerType* peer = Find(value.type);
  if (peer == nullptr || peer->kind != PeerType::Kind::Record) {
    uint64_t delta = 0;  // any other value is sent as a single field 0
    if (auto err = in.Uint(delta)) return err;
    if (delta != 0) return errorutil::Error("decode: corrupted data: non-zero delta for value");
  }
  if (auto err = SkipValue(in, value.type, 0)) return err;
  return in.Empty() ? errorutil::Error() : ExtraData();
}

// Reads past one value without storing it, recursing into the types the peer defined. Depth starts
// at 0, so 100 is still accepted and 101 refused.
errorutil::Error Decoder::SkipValue(ByteReader& in, int64_t type, int depth) const {
  if (depth > kMaxNesting) return errorutil::Error("decode: value nested too deeply");
  uint64_t number = 0;
  switch (type) {
    case kBool:
    case kInt:
    case kUint:
    case kFloat:
      // All four take one unsigned number on the wire, and as the value is dropped its sign or
      // bits need no conversion.
      return in.Uint(number);
    case kBytes:
    case kText:
      if (auto err = in.Uint(number)) return err;
      return in.Skip(number);
    case kComplex:
      if (auto err = in.Uint(number)) return err;
      return in.Uint(number);
    case kInterface: {
      std::string name;
      if (auto err = in.Text(name)) return err;
      if (name.empty()) return {};  // no value
      int64_t id = 0;
      if (auto err = in.Int(id)) return err;
      if (id < 0) return errorutil::Error("decode: type definitions inside a value are not supported");
      // The byte length lets the value be skipped without knowing its type.
      if (auto err = in.Uint(number)) return err;
      return in.Skip(number);
    }
    default:
      break;
  }
  const PeerType* peer = Find(type);
  if (peer == nullptr) return errorutil::Errorf("decode", "unknown type id {}", type);
  // Every element takes one byte at least, so a count beyond the bytes left is refused early.
  auto count = [&](uint64_t& elements) -> errorutil::Error {
    if (auto err = in.Uint(elements)) return err;
    // A count of 1000000 with 10 bytes left fails here instead of in the loop. A map entry takes
    // two elements, so for maps the bound is loose but still holds.
    return elements > in.Remaining() ? ErrUnexpectedEOF : errorutil::Error();
  };
  switch (peer->kind) {
    case PeerType::Kind::Record:
      return ForEachField(in, peer->fields.size(), [&](size_t index) {
        return SkipValue(in, peer->fields[index].type, depth + 1);
      });
    case PeerType::Kind::Array:
    case PeerType::Kind::Slice:
      if (auto err = count(number)) return err;
      // An array sends its count although the definition fixes it, so the two must agree.
      if (peer->kind == PeerType::Kind::Array && number != peer->length) {
        return errorutil::Error("decode: array length mismatch");
      }
      for (uint64_t i = 0; i < number; ++i) {
        if (auto err = SkipValue(in, peer->elem, depth + 1)) return err;
      }
      return {};
    case PeerType::Kind::Map:
      if (auto err = count(number)) return err;
      for (uint64_t i = 0; i < number; ++i) {
        if (auto err = SkipValue(in, peer->key, depth + 1)) return err;
        if (auto err = SkipValue(in, peer->elem, depth + 1)) return err;
      }
      return {};
    case PeerType::Kind::Encoded:
      if (auto err = in.Uint(number)) return err;
      return in.Skip(number);
  }
  return {};
}

}  // namespace commandsocket
