/*
 * Checks the codec against fixed byte streams in both directions: encoders must produce them
 * exactly, and decoders must read them back from a source that splits them into pieces. Further
 * tests feed a foreign peer's definitions, malformed messages and random damage, and expect a
 * value or an error. Encoder tests use a TypeIds of their own, because the process-wide one would
 * carry ids from one test to the next. Memory tests start a PeakMeter after the input is built, so
 * that the input itself does not count.
 */
#include "qenDuvoAgent/commandsocket/codec.h"

#include "qenDuvoAgent/commandsocket/allocation_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace commandsocket {
namespace {

std::string Hex(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) text += fmt::format("{}{:02X}", text.empty() ? "" : " ", byte);
  return text;
}

// One message: its length, then the content given in hex.
std::string Message(std::string_view contentHex) {
  std::string content = Hex(contentHex);
  std::string out;
  // The length is computed, so even a malformed content arrives as a complete message and the
  // decoder fails on the defect under test.
  PutUint(out, content.size());
  return out + content;
}

// Feeds a decoder `chunk` bytes at a time, so messages arrive split at every position; a
// source that does not wait has no byte before each chunk.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string data, size_t chunk = 1, bool wait = true)
      : data_(std::move(data)), chunk_(chunk), wait_(wait) {}
  errorutil::Result<size_t> Read(char* buffer, size_t size) override {
    // The flag flips at each call: the first Read is refused, the second delivers, the third is
    // refused again.
    if (!wait_ && (blocked_ = !blocked_)) return {0, ErrWouldBlock};
    const size_t count = std::min({size, chunk_, data_.size() - offset_});
    data_.copy(buffer, count, offset_);
    offset_ += count;
    return {count, {}};
  }

 private:
  std::string data_;
  size_t chunk_;
  bool wait_;
  bool blocked_ = false;
  size_t offset_ = 0;
};

// The method text "APICommand.SendBeacon" and the exchanges of one check-in request.
constexpr std::string_view kMethod = "41 50 49 43 6F 6D 6D 61 6E 64 2E 53 65 6E 64 42 65 61 63 6F 6E";
// The first byte of each message is its length: 2E is 46 bytes. The 7F after it is the signed -64
// of the integer test, and a negative id announces the definition of type 64.
const std::string kRequestDefinition =
    "2E 7F 03 01 01 07 52 65 71 75 65 73 74 01 FF 80 00 01 02 "
    "01 0D 53 65 72 76 69 63 65 4D 65 74 68 6F 64 01 0C 00 01 03 53 65 71 01 06 00 00 00";
// Also type 64: an encoder with an unused TypeIds gives its first record type that id, whether it
// is a request or a reply.
const std::string kResponseDefinition =
    "39 7F 03 01 01 08 52 65 73 70 6F 6E 73 65 01 FF 80 00 01 03 "
    "01 0D 53 65 72 76 69 63 65 4D 65 74 68 6F 64 01 0C 00 01 03 53 65 71 01 06 00 "
    "01 05 45 72 72 6F 72 01 0C 00 00 00";
// A call number of 0 and an empty error are left out of a record, so the same bytes serve as the
// header of a first request and of its successful reply.
const std::string kHeaderValue = fmt::format("1A FF 80 01 15 {} 00", kMethod);
// Built at start-up from the strings above, so these constants must stay in this order.
const std::string kToolRequest = kRequestDefinition + " " + kHeaderValue + " 04 0C 00 01 2D";
const std::string kAgentSuccess =
    kResponseDefinition + " " + kHeaderValue +
    " 1D 0C 00 1A 42 65 61 63 6F 6E 20 71 75 65 75 65 64 20 73 75 63 63 65 73 73 66 75 6C 6C 79";
// A failed call still has a body, an empty record. Its type is new to the connection, so its
// definition with id 65 comes before its value.
const std::string kAgentError =
    kResponseDefinition + fmt::format(" 3E FF 80 01 15 {} ", kMethod) +
    "02 22 53 65 6E 64 42 65 61 63 6F 6E 3A 20 64 65 76 69 63 65 20 69 73 20 6E 6F 74 20 "
    "65 6E 72 6F 6C 6C 65 64 00 "
    "0A FF 81 03 01 02 FF 82 00 00 00 03 FF 82 00";

// Up to 127 a number is its own byte. Above that, the first byte is the negated count of the bytes
// that follow, highest first: 300 is 01 2C, two bytes, so it starts with FE, which is -2.
TEST(WireTest, IntegersEncodeAndDecode) {
  const struct {
    uint64_t value;
    const char* hex;
  } unsignedCases[] = {{0, "00"},          {127, "7F"},           {128, "FF 80"},
                       {255, "FF FF"},     {256, "FE 01 00"},     {300, "FE 01 2C"},
                       {1u << 24, "FC 01 00 00 00"},
                       {std::numeric_limits<uint64_t>::max(), "F8 FF FF FF FF FF FF FF FF"}};
  for (const auto& c : unsignedCases) {
    std::string out;
    PutUint(out, c.value);
    EXPECT_EQ(ToHex(out), c.hex) << c.value;
    // Starts away from the expected 0, so that a decoder that writes nothing is caught.
    uint64_t back = 1;
    ByteReader in(out);
    EXPECT_FALSE(in.Uint(back));
    EXPECT_EQ(back, c.value);
    EXPECT_TRUE(in.Empty());
  }
  // A signed number is shifted left by one and its lowest bit marks a negative, whose bits are
  // inverted: 65 gives 130, or 82 in hex, and -65 gives 64 * 2 + 1 = 129, or 81.
  const struct {
    int64_t value;
    const char* hex;
  } signedCases[] = {{0, "00"},           {6, "0C"},
                     {64, "FF 80"},       {-64, "7F"},
                     {65, "FF 82"},       {-65, "FF 81"},
                     {-1, "01"},
                     {std::numeric_limits<int64_t>::max(), "F8 FF FF FF FF FF FF FF FE"},
                     {std::numeric_limits<int64_t>::min(), "F8 FF FF FF FF FF FF FF FF"}};
  for (const auto& c : signedCases) {
    std::string out;
    PutInt(out, c.value);
    EXPECT_EQ(ToHex(out), c.hex) << c.value;
    int64_t back = 1;
    ByteReader in(out);
    EXPECT_FALSE(in.Int(back));
    EXPECT_EQ(back, c.value);
  }
}

// F7 is -9, one byte more than 64 bits can hold, so it is refused by its count. FE promises two
// bytes and one follows; the text promises five and two follow.
TEST(WireTest, ImpossibleIntegersAreRefused) {
  uint64_t value = 0;
  const std::string tooLong = Hex("F7 01 02 03 04 05 06 07 08 09");
  EXPECT_TRUE(ByteReader(tooLong).Uint(value).Is(ErrUintRange));
  const std::string shortTail = Hex("FE 01");
  EXPECT_TRUE(ByteReader(shortTail).Uint(value).Is(ErrUnexpectedEOF));
  std::string text;
  const std::string shortText = Hex("05 61 62");
  EXPECT_TRUE(ByteReader(shortText).Text(text).Is(ErrUnexpectedEOF));
}

TEST(EncoderTest, ToolRequestMatchesTheWireBytes) {
  TypeIds ids;
  Encoder encoder(ids);
  std::string out;
  encoder.Request(out, {"APICommand.SendBeacon", 0});
  encoder.Text(out, "-");
  EXPECT_EQ(ToHex(out), ToHex(Hex(kToolRequest)));

  // A second call on the same connection repeats no definition.
  out.clear();
  encoder.Request(out, {"APICommand.SendBeacon", 1});
  encoder.Text(out, "");
  // Call number 1 is no longer left out and takes two bytes, so the length grows from 1A to 1C. An
  // empty text is still a message of its own, since the peer reads a body for each call.
  EXPECT_EQ(ToHex(out), fmt::format("1C FF 80 01 15 {} 01 01 00 03 0C 00 00", kMethod));
}

TEST(EncoderTest, AgentRepliesMatchTheWireBytes) {
  TypeIds ids;
  Encoder success(ids);
  std::string out;
  success.Response(out, {"APICommand.SendBeacon", 0, ""});
  success.Text(out, "Beacon queued successfully");
  EXPECT_EQ(ToHex(out), ToHex(Hex(kAgentSuccess)));

  // A new connection sends the definitions again, with the ids the process already gave.
  Encoder failure(ids);
  out.clear();
  failure.Response(out, {"APICommand.SendBeacon", 0, "SendBeacon: device is not enrolled"});
  failure.Empty(out);
  EXPECT_EQ(ToHex(out), ToHex(Hex(kAgentError)));
}

TEST(EncoderTest, RecordIdsFollowTheProcessOrderOfFirstSend) {
  TypeIds ids;
  Encoder call(ids);
  std::string request;
  call.Request(request, {"APICommand.SyncSensor", 0});  // an agent that calls itself first
  Encoder serve(ids);
  std::string reply;
  // The request took 64, so the reply header is 65 here, not 64 as in the test above.
  serve.Response(reply, {"APICommand.SyncSensor", 0, "x"});
  serve.Empty(reply);
  EXPECT_EQ(ids.IdOf(kRequestType), 64);
  EXPECT_EQ(ids.IdOf(kResponseType), 65);
  EXPECT_EQ(ids.IdOf(kEmptyType), 66);
  EXPECT_EQ(ToHex(reply.substr(1, 6)), "FF 81 03 01 01 08");  // definition of 65, "Response"
  EXPECT_EQ(ToHex(reply.substr(reply.size() - 4)), "03 FF 84 00");  // value of 66

  StringSource source(reply);
  Decoder decoder(source);
  Response response;
  ASSERT_FALSE(decoder.Response(response));
  EXPECT_EQ(response.error, "x");
  EXPECT_FALSE(decoder.Discard());
}

TEST(DecoderTest, ReadsTheToolRequestAndASecondCall) {
  const std::string stream =
      Hex(kToolRequest) + Hex(fmt::format("1C FF 80 01 15 {} 01 01 00 03 0C 00 00", kMethod));
  // With one byte at a time every message arrives in pieces; with 4096 both calls can land in the
  // buffer at once and must be taken apart.
  for (size_t chunk : {size_t{1}, size_t{4096}}) {
    StringSource source(stream, chunk);
    Decoder decoder(source);
    Request request;
    std::string arg;
    ASSERT_FALSE(decoder.Request(request));
    EXPECT_EQ(request.serviceMethod, "APICommand.SendBeacon");
    EXPECT_EQ(request.seq, 0u);
    ASSERT_FALSE(decoder.Text(arg));
    EXPECT_EQ(arg, "-");
    ASSERT_FALSE(decoder.Request(request));
    EXPECT_EQ(request.seq, 1u);
    ASSERT_FALSE(decoder.Text(arg));
    EXPECT_EQ(arg, "");
    EXPECT_TRUE(decoder.Request(request).Is(ErrEndOfInput));
  }
}

TEST(DecoderTest, ReadsTheAgentReplies) {
  StringSource success(Hex(kAgentSuccess));
  Decoder decoder(success);
  Response response;
  std::string text;
  ASSERT_FALSE(decoder.Response(response));
  EXPECT_EQ(response.serviceMethod, "APICommand.SendBeacon");
  EXPECT_EQ(response.error, "");
  ASSERT_FALSE(decoder.Text(text));
  EXPECT_EQ(text, "Beacon queued successfully");

  StringSource failure(Hex(kAgentError));
  Decoder errorDecoder(failure);
  ASSERT_FALSE(errorDecoder.Response(response));
  EXPECT_EQ(response.error, "SendBeacon: device is not enrolled");
  EXPECT_FALSE(errorDecoder.Discard());
  EXPECT_TRUE(errorDecoder.Discard().Is(ErrEndOfInput));
}

// A peer whose request header is type 70 named "Req", with its fields in another order and
// two fields this side does not know: an int and a list of texts (type 71, defined after).
TEST(DecoderTest, MatchesAPeersOwnDefinitionsByFieldName) {
  const std::string stream =
      Message("FF 8B 03 01 01 03 52 65 71 01 FF 8C 00 01 04 "
              "01 05 45 78 74 72 61 01 04 00 "                           // "Extra", int
              "01 03 53 65 71 01 06 00 "                                 // "Seq", unsigned
              "01 04 54 61 67 73 01 FF 8E 00 "                           // "Tags", type 71
              "01 0D 53 65 72 76 69 63 65 4D 65 74 68 6F 64 01 0C 00 "  // "ServiceMethod"
              "00 00") +
      Message("FF 8D 02 01 01 08 5B 5D 73 74 72 69 6E 67 01 FF 8E 00 01 0C 00 00") +
      Message("FF 8C 01 01 01 05 01 02 01 61 01 62 01 0C 41 50 49 43 6F 6D 6D 61 6E 64 2E 58 00") +
      Message("0C 00 03 61 72 67") +
      // The second call leaves out the unknown fields and skips to ServiceMethod.
      Message("FF 8C 02 07 02 0C 41 50 49 43 6F 6D 6D 61 6E 64 2E 59 00") + Message("0C 00 00");
  StringSource source(stream);
  Decoder decoder(source);
  Request request;
  std::string arg;
  ASSERT_FALSE(decoder.Request(request));
  EXPECT_EQ(request.serviceMethod, "APICommand.X");
  EXPECT_EQ(request.seq, 5u);
  ASSERT_FALSE(decoder.Text(arg));
  EXPECT_EQ(arg, "arg");
  // Field numbers are steps from the previous field, counted from before the first: 2 reaches Seq,
  // 2 more passes Tags and reaches ServiceMethod.
  ASSERT_FALSE(decoder.Request(request));
  EXPECT_EQ(request.serviceMethod, "APICommand.Y");
  EXPECT_EQ(request.seq, 7u);
}

TEST(DecoderTest, RefusesMalformedInput) {
  const std::string requestDefinition = Hex(kRequestDefinition);
  // The exact error text is compared because it tells which check refused the stream. The message
  // of 2^30 bytes fails on its length alone. The field step 3 points past the two fields that the
  // request defines. The cases about unmatched fields also send a value, because only a value read
  // as a request makes the decoder compare the peer's fields with its own.
  const struct {
    const char* name;
    std::string stream;
    std::string error;
  } cases[] = {
      {"empty input", "", "EOF"},
      {"message cut short", Hex("0A FF 80 01"), "unexpected EOF"},
      {"length cut short", Hex("FE 01"), "unexpected EOF"},
      {"length of nine bytes", Hex("F7 00"), "encoded unsigned integer out of range"},
      {"message of 2^30 bytes", Hex("FC 40 00 00 00 00"), "decode: message too big: 1073741824 bytes"},
      {"definition of a reserved id", Message("13 03 01 02 14 00 00 00"),
       "decode: definition of reserved type id -10"},
      {"duplicate definition", requestDefinition + requestDefinition,
       "decode: duplicate type 64 received"},
      {"value of an undefined type", Message("FF 80 00"),
       "decode: type mismatch: expected Request, received type 64"},
      {"text where a header belongs", Message("0C 00 00"),
       "decode: type mismatch: expected Request, received type 6"},
      {"no field in common", Message("7F 03 01 02 FF 80 00 01 01 01 01 41 01 0C 00 00 00") +
                                 Message("FF 80 00"),
       "decode: no fields matched for Request"},
      {"Seq sent as text", Message("7F 03 01 02 FF 80 00 01 01 01 03 53 65 71 01 0C 00 00 00") +
                               Message("FF 80 00"),
       "decode: wrong type 6 for received field Request.Seq"},
      {"field beyond the definition", requestDefinition + Message("FF 80 03 01 00"),
       "field number out of range"},
      {"bytes after the header", requestDefinition + Message("FF 80 00 00"),
       "extra data after value"},
      {"bytes after a definition", Message("7F 03 01 02 FF 80 00 00 00 00"),
       "extra data after value"},
      {"definition of two kinds", Message("7F 02 01 02 FF 80 00 01 0C 00 01 01 02 FF 80 00 00 00"),
       "type definition must describe exactly one type"},
  };
  for (const auto& c : cases) {
    StringSource source(c.stream);
    Decoder decoder(source);
    Request request;
    auto err = decoder.Request(request);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text(), c.error) << c.name;
  }
}

TEST(DecoderTest, ResumesWhereTheSourceHadNoByteYet) {
  StringSource source(Hex(kToolRequest), 1, false);
  Decoder decoder(source);
  Request request;
  std::string arg;
  // Counts refusals across both loops. The request is 79 bytes and the source refuses once before
  // each, so the count must pass 70; a partly received message has to survive each refusal.
  int pending = 0;
  errorutil::Error err;
  while ((err = decoder.Request(request)).Is(ErrWouldBlock)) ++pending;
  ASSERT_FALSE(err);
  while ((err = decoder.Text(arg)).Is(ErrWouldBlock)) ++pending;
  ASSERT_FALSE(err);
  EXPECT_EQ(request.serviceMethod, "APICommand.SendBeacon");
  EXPECT_EQ(arg, "-");
  EXPECT_GT(pending, 70);  // once per byte
  EXPECT_FALSE(decoder.Buffered());
}

// A connection waiting for its request costs memory for the bytes that came, not for a read
// area: a server holds many such connections.
TEST(DecoderTest, AWaitingDecoderHoldsOnlyWhatArrived) {
  // Three bytes are too few for the first message, which announces 46, so the decoder must wait.
  StringSource source(Hex(kToolRequest).substr(0, 3), 3, false);
  Decoder decoder(source);
  Request request;
  testing::PeakMeter meter;
  EXPECT_TRUE(decoder.Request(request).Is(ErrWouldBlock));
  EXPECT_TRUE(decoder.Request(request).Is(ErrWouldBlock));  // after the 3 bytes
  // A read area of 4096 bytes set aside per connection would already break this.
  EXPECT_LT(meter.Peak(), 1024);
}

TEST(DecoderTest, RefusesFieldListsTheirBytesCannotHold) {
  // Each list is put into an otherwise valid definition. The second claims two entries and holds
  // one. In the third the entry starts with step 2, which skips the name, and in the fourth it
  // ends after the name.
  const struct {
    const char* name;
    std::string list;  // count and entries
    std::string error;
  } cases[] = {
      {"empty entries", "03 00 00 00", "unexpected EOF"},
      {"more entries than bytes for them", "02 01 01 41 01 0C 00", "unexpected EOF"},
      {"an entry without a name", "01 02 FF 80 00",
       "decode: type definition has a field without a name or a type"},
      {"an entry without a type", "01 01 03 53 65 71 00",
       "decode: type definition has a field without a name or a type"},
  };
  for (const auto& c : cases) {
    StringSource source(Message("7F 03 01 02 FF 80 00 01 " + c.list + " 00 00"));
    Decoder decoder(source);
    Request request;
    EXPECT_EQ(decoder.Request(request).Text(), c.error) << c.name;
  }
}

// A type definition costs memory in proportion to its bytes: a long field list of empty
// entries is refused before the list is made.
TEST(DecoderTest, DefinitionsCostMemoryInProportionToTheirBytes) {
  constexpr size_t kEntries = 100'000;
  std::string content = Hex("7F 03 01 02 FF 80 00 01");
  PutUint(content, kEntries);
  content.append(kEntries, '\0');
  content.append(2, '\0');
  std::string stream;
  PutUint(stream, content.size());
  stream += content;
  StringSource source(stream, 4096);
  Decoder decoder(source);
  Request request;
  testing::PeakMeter meter;
  EXPECT_TRUE(decoder.Request(request).Is(ErrUnexpectedEOF));
  // The stream is about 100,000 bytes, so the limit is about 400,000; a list made up front would
  // exceed it at little more than 4 bytes an entry.
  EXPECT_LT(meter.Peak(), static_cast<int64_t>(4 * stream.size()));
}

TEST(DecoderTest, RefusesBodiesThatAreNotText) {
  // A value that is not a record has a zero byte between its type id and its content, which the
  // third case breaks. The record's definition is read without complaint; its value is what gets
  // refused.
  const struct {
    const char* name;
    std::string stream;
    std::string error;
  } cases[] = {
      {"an unsigned integer", Message("06 00 05"),
       "decode: type mismatch: expected text, received type 3"},
      {"a record", Hex(kRequestDefinition) + Message("FF 80 00"),
       "decode: type mismatch: expected text, received type 64"},
      {"a non-zero delta", Message("0C 01 00"), "decode: corrupted data: non-zero delta for text"},
      {"text longer than the message", Message("0C 00 05 61"), "unexpected EOF"},
  };
  for (const auto& c : cases) {
    StringSource source(c.stream);
    Decoder decoder(source);
    std::string text;
    auto err = decoder.Text(text);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text(), c.error) << c.name;
  }
}

TEST(DecoderTest, DiscardsValuesOfEveryKindAndBoundsNesting) {
  // Type 64: a record with a map of int to a list of texts (65, 66), an array of two
  // booleans (67), an interface and an opaque encoded value (68).
  const std::string definitions =
      Message("7F 03 01 01 01 52 01 FF 80 00 01 04 01 01 4D 01 FF 82 00 01 01 41 01 FF 86 00 "
              "01 01 49 01 10 00 01 01 45 01 FF 88 00 00 00") +
      Message("FF 81 04 01 02 FF 82 00 01 04 01 FF 84 00 00") +
      Message("FF 83 02 01 02 FF 84 00 01 0C 00 00") +
      Message("FF 85 01 01 02 FF 86 00 01 02 01 04 00 00") +
      Message("FF 87 05 01 02 FF 88 00 00 00");
  // Skipping goes by the definitions alone, including types that were named before they were
  // defined, and a wrong step in one field would misread those after it.
  const std::string value =
      Message("FF 80 01 01 02 02 01 61 01 62 01 02 01 00 01 03 41 6E 79 06 02 00 05 "
              "01 03 01 02 03 00");
  StringSource source(definitions + value);
  Decoder decoder(source);
  EXPECT_FALSE(decoder.Discard());

  // A list that holds itself, nested deeper than the decoder follows.
  std::string nested = "FF 80 00 ";
  // Each 01 opens a list of one element that is again such a list. 150 levels pass the depth
  // limit, so the refusal comes before the bytes run out.
  for (int i = 0; i < 150; ++i) nested += "01 ";
  StringSource deep(Message("7F 02 01 02 FF 80 00 01 FF 80 00 00") + Message(nested));
  Decoder deepDecoder(deep);
  EXPECT_EQ(deepDecoder.Discard().Text(), "decode: value nested too deeply");

  // The count claims 2^28 texts with one byte left, so decoding has to stop when the bytes run out
  // and not go by the count.
  StringSource huge(Message("7F 02 01 02 FF 80 00 01 0C 00 00") + Message("FF 80 00 FC 10 00 00 00 00"));
  Decoder hugeDecoder(huge);
  EXPECT_TRUE(hugeDecoder.Discard().Is(ErrUnexpectedEOF));
}

// Every cut and many random changes of valid exchanges end in a value or an error, never in
// a crash or a hang.
TEST(DecoderTest, SurvivesTruncatedAndCorruptedStreams) {
  const std::string streams[] = {Hex(kToolRequest), Hex(kAgentSuccess), Hex(kAgentError)};
  // Pieces of 7 bytes cut through messages. Eight tries are more than the two values an undamaged
  // stream holds, and the first error ends the loop.
  auto drain = [](const std::string& bytes) {
    StringSource source(bytes, 7);
    Decoder decoder(source);
    for (int i = 0; i < 8 && !decoder.Discard(); ++i) {
    }
  };
  // A fixed seed repeats the same changes on every run, so a failure can be reproduced.
  std::mt19937 random(42);
  for (const auto& stream : streams) {
    for (size_t cut = 0; cut < stream.size(); ++cut) drain(stream.substr(0, cut));
    for (int round = 0; round < 2000; ++round) {
      std::string changed = stream;
      for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips) {
        changed[random() % changed.size()] = static_cast<char>(random());
      }
      drain(changed);
    }
  }
}

}  // namespace
}  // namespace commandsocket
