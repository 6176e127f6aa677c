/*
 * Pins the text of the outgoing messages, the session id and the type names, and runs envelope
 * decoding through a table of bodies. The message tests match whole strings with patterns, since
 * the ids in them are random. The decoding table pairs each body with either the expected type and
 * command of each message or an expected failure, and one loop checks them all through
 * DecodeEnvelope.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "qenDuvoAgent/velmo/messages.h"

namespace {

using velmo::DecodeEnvelope;

// A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with 8, 9,
// a or b.
constexpr char kUUID[] = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// The connect pattern captures the message id and refers back to it with \1, so origin and
// destination must repeat that same id. Spacing counts as well: the connect message has a space
// before its closing brace, the idle message has none.
TEST(PushMessages, ConnectAndIdleByteForByte) {
  const std::string connect = velmo::ConnectMessage();
  std::smatch id;
  ASSERT_TRUE(std::regex_match(connect, id,
                               std::regex(std::string(R"re(\{"messageid":"()re") + kUUID +
                                          R"re()","type":0,"originuuid":"\1","destinationuuid":"\1",)re"
                                          R"re("durable":true,"life":0,"priority":0 \})re")))
      << connect;
  EXPECT_NE(velmo::ConnectMessage(), connect) << "a new id for every message";

  const std::string idle = velmo::IdleMessage("DEV-0A1B");
  EXPECT_TRUE(std::regex_match(idle, std::regex(std::string(R"re(\{"messageid":")re") + kUUID +
                                                R"re(","type":1,"originuuid":"DEV-0A1B","destinationuuid":"",)re"
                                                R"re("durable":true,"life":0,"priority":0\})re")))
      << idle;
}

// A device id with quotes or backslashes cannot add members of its own to the message.
TEST(PushMessages, IdleMessageEscapesTheDeviceID) {
  // Pasted in unescaped, this id would close its string early and add a second type member. The
  // expected text keeps it all inside originuuid, with each quote and the final backslash escaped.
  const std::string idle = velmo::IdleMessage(R"(a","type":7,"x":"\)");
  EXPECT_NE(idle.find(R"re("originuuid":"a\",\"type\":7,\"x\":\"\\","destinationuuid")re"), std::string::npos) << idle;
}

TEST(PushMessages, SessionIDIsStablePerDevice) {
  const std::string id = velmo::getVELMOSessionID("DEV-0A1B");
  // Pinned: a changed salt or digest would give every device a new session after an upgrade.
  EXPECT_EQ(id, "695F101EEC601B69F830459542AB452441619930");
  EXPECT_EQ(velmo::getVELMOSessionID("DEV-0A1B"), id);
  EXPECT_NE(velmo::getVELMOSessionID("DEV-0A1C"), id);
}

// Covers both ends of the name table, 0 and 9, and the first number beyond each end, 10 and -1,
// which come back as digits.
TEST(PushMessages, TypeNames) {
  EXPECT_EQ(velmo::TypeName(0), "Unknown");
  EXPECT_EQ(velmo::TypeName(6), "DeliveryAck");
  EXPECT_EQ(velmo::TypeName(9), "Envelope");
  EXPECT_EQ(velmo::TypeName(10), "10");
  EXPECT_EQ(velmo::TypeName(-1), "-1");
}

TEST(PushMessages, EnvelopeDecoding) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::pair<int64_t, std::string>> want;  // type and command of each message
    // When set, the expected messages are ignored and just the error is checked.
    bool fails = false;
  };
  // The cases that succeed come first. Among them, null members and null messages keep the
  // defaults, type 0 and an empty command, and an envelope without messages is no error. In the
  // failing cases one bad value is enough, even in a member the agent never reads or in a message
  // after a good one.
  const Case cases[] = {
      {"two commands", R"({"messages":[{"type":4,"payload":{"command":"SYNC"}},{"type":6,"payload":{"command":"DSM_SYNC"}}]})",
       {{4, "SYNC"}, {6, "DSM_SYNC"}}},
      {"every listed member", R"({"messages":[{"messageid":"m","type":4,"originuuid":"o","destinationuuid":"d",
          "payload":{"command":"SYNC","commandParams":{"vncServerCommandString":""}},"correlationuuid":"c",
          "durable":true,"life":0,"priority":1,"acktype":0,"deliveredon":1709647629}]})",
       {{4, "SYNC"}}},
      {"names in any case", R"({"MESSAGES":[{"Type":4,"PayLoad":{"Command":"SYNC"}}]})", {{4, "SYNC"}}},
      {"unlisted members ignored", R"({"messages":[{"type":4,"extra":[1],"payload":{"command":"SYNC","x":1}}],"y":"z"})",
       {{4, "SYNC"}}},
      {"null members left as they are", R"({"messages":[{"type":null,"payload":{"command":null}}]})", {{0, ""}}},
      {"a null message", R"({"messages":[null]})", {{0, ""}}},
      {"no messages", R"({})", {}},
      {"a null envelope", "null", {}},
      {"the last member of a name wins", R"({"messages":[{"type":4,"TYPE":5}]})", {{5, ""}}},
      {"empty body", "", {}, true},
      {"not JSON", "<html>", {}, true},
      {"a list", "[]", {}, true},
      {"type as text", R"({"messages":[{"type":"4","payload":{"command":"SYNC"}}]})", {}, true},
      {"type with a fraction", R"({"messages":[{"type":4.5}]})", {}, true},
      {"type beyond 64 bits", R"({"messages":[{"type":18446744073709551615}]})", {}, true},
      {"durable as text", R"({"messages":[{"type":4,"durable":"yes"}]})", {}, true},
      {"command as a number", R"({"messages":[{"type":4,"payload":{"command":1}}]})", {}, true},
      {"unused member of the wrong type", R"({"messages":[{"type":4,"payload":{"commandParams":{"vncServerCommandString":5}}}]})",
       {}, true},
      {"the second message wrong", R"({"messages":[{"type":4,"payload":{"command":"SYNC"}},{"life":"x"}]})", {}, true},
      {"messages not a list", R"({"messages":{"type":4}})", {}, true},
      {"a message not an object", R"({"messages":["SYNC"]})", {}, true},
  };
  for (const Case& c : cases) {
    const auto [messages, err] = DecodeEnvelope(c.body);
    if (c.fails) {
      // Parse errors and kind mismatches carry the same prefix, so this one check serves both.
      EXPECT_TRUE(err.Text().starts_with("decoding the JSON: ")) << c.name << ": " << err.Text();
      continue;
    }
    // Ends the test at the first unexpected error, whereas the other checks in the loop let the
    // remaining cases run.
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    // The message struct has no equality operator, so its two fields are copied into pairs, which
    // compare in order and by value.
    std::vector<std::pair<int64_t, std::string>> got;
    for (const auto& item : messages) got.emplace_back(item.type, item.command);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
