/*
 * Builds the connect and idle messages as JSON text and decodes the envelope that comes back.
 * Decoding goes down one level at a time, from envelope to message to payload, and at each level
 * Members checks the JSON against a table of known fields and hands the fitting values to a
 * callback. The tables name more members than are kept, so a wrong kind in an unused member still
 * fails the envelope. Nothing is shared between calls.
 */
#include "qenDuvoAgent/velmo/messages.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>

#include "commonUtils/cryptoutil/sha256.h"
#include "commonUtils/cryptoutil/uuid.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "datainterface/genericdata.h"

namespace velmo {
namespace {

// Member order is kept: of two members of one name, the later one counts, as a decoder reads them.
using json = nlohmann::ordered_json;

// Built into every agent: it only keeps the session id apart from a plain hash of the id.
constexpr std::string_view kSessionSalt = "5f0c2a9e7b1d48c3a6e2f90d1b7c4e8a";

enum class Kind { Text, Integer, Boolean, Object, List };
struct Field {
  std::string_view name;
  Kind kind;
};

constexpr Field kEnvelopeFields[] = {{"messages", Kind::List}};
constexpr Field kMessageFields[] = {
    {"messageid", Kind::Text}, {"type", Kind::Integer},   {"originuuid", Kind::Text},
    {"destinationuuid", Kind::Text}, {"payload", Kind::Object}, {"correlationuuid", Kind::Text},
    {"durable", Kind::Boolean}, {"life", Kind::Integer},   {"priority", Kind::Integer},
    {"acktype", Kind::Integer}, {"deliveredon", Kind::Integer}};
constexpr Field kPayloadFields[] = {{"command", Kind::Text}, {"commandParams", Kind::Object}};
constexpr Field kParamsFields[] = {{"vncServerCommandString", Kind::Text}};

bool Fits(const json& value, Kind kind) {
  switch (kind) {
    case Kind::Text: return value.is_string();
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 would pass as an
    // integer and then not fit int64_t; the upper bound turns it away. A number such as 4.5 is a
    // float and fails the first test.
    case Kind::Integer:
      return value.is_number_integer() &&
             !(value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{std::numeric_limits<int64_t>::max()});
    case Kind::Boolean: return value.is_boolean();
    case Kind::Object: return value.is_object();
    case Kind::List: return value.is_array();
  }
  return false;
}

errorutil::Error Mismatch(std::string_view name, const json& value) {
  return errorutil::Errorf("decoding the JSON", "cannot decode a {} into member {}", value.type_name(), name);
}

using Visit = std::function<errorutil::Error(std::string_view field, const json& value)>;

// Each member of `object` that `fields` name (in any letter case), in document order; a null
// one is skipped, as a decoder leaves the field as it was, and one of another kind fails.
errorutil::Error Members(const json& object, std::span<const Field> fields, const Visit& visit) {
  // Two spellings of a name are separate members here, and both are visited: with "type":4
  // followed by "TYPE":5, the callback sees 4 and then 5.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const auto field = std::ranges::find_if(fields, [&](const Field& f) { return jsonutil::SameName(f.name, it.key()); });
    // Null has to be skipped before the kind check, as it fits no kind.
    if (field == fields.end() || it.value().is_null()) continue;
    if (!Fits(it.value(), field->kind)) return Mismatch(it.key(), it.value());
    // The callback gets the table's spelling, so it can compare names exactly, while a mismatch
    // reports the name as it was received.
    if (auto err = visit(field->name, it.value())) return err;
  }
  return {};
}

// Writes straight into the message, so a second payload member without a command leaves the first
// one's command in place.
errorutil::Error DecodePayload(const json& payload, message& into) {
  return Members(payload, kPayloadFields, [&](std::string_view field, const json& value) -> errorutil::Error {
    if (field == "command") into.command = value.get<std::string>();
    // Visited just for the kind check of the inner member; its value is dropped.
    if (field == "commandParams") return Members(value, kParamsFields, [](std::string_view, const json&) {
      return errorutil::Error();
    });
    return {};
  });
}

errorutil::Result<message> DecodeMessage(const json& item) {
  message decoded;
  // A null item still counts as a message, with type 0 and an empty command.
  if (item.is_null()) return {decoded, {}};
  if (!item.is_object()) return {{}, Mismatch("messages", item)};
  auto err = Members(item, kMessageFields, [&](std::string_view field, const json& value) -> errorutil::Error {
    if (field == "type") decoded.type = value.get<int64_t>();
    if (field == "payload") return DecodePayload(value, decoded);
    return {};
  });
  return {decoded, err};
}

}  // namespace

std::string getVELMOSessionID(std::string deviceID) {
  if (deviceID.empty()) deviceID = datainterface::GetDeviceID();
  // Device id and salt both feed the digest, so changing either moves the device to another
  // session.
  return cryptoutil::UpperHexSha1(deviceID + std::string(kSessionSalt));
}

// One id serves as message id, origin and destination. The space before the closing brace is part
// of the expected text.
std::string ConnectMessage() {
  const std::string id = cryptoutil::NewUUID();
  return R"({"messageid":")" + id + R"(","type":0,"originuuid":")" + id + R"(","destinationuuid":")" + id +
         R"(","durable":true,"life":0,"priority":0 })";
}

std::string IdleMessage(std::string_view deviceID) {
  // Encode supplies the quotes around the device id and escapes its content, hence no quote in the
  // literals next to it.
  return R"({"messageid":")" + cryptoutil::NewUUID() + R"(","type":1,"originuuid":)" + jsonutil::Encode(json(deviceID)) +
         R"(,"destinationuuid":"","durable":true,"life":0,"priority":0})";
}

std::string TypeName(int64_t type) {
  // The position is the type number: 6 gives "DeliveryAck". Inserting or reordering names would
  // shift the others.
  static constexpr std::string_view kNames[] = {"Unknown", "Reach",    "Idle",     "Query",        "Push",
                                                "Failure", "DeliveryAck", "Shutdown", "ChannelRelay", "Envelope"};
  if (type < 0 || type >= static_cast<int64_t>(std::size(kNames))) return std::to_string(type);
  return std::string(kNames[type]);
}

errorutil::Result<std::vector<message>> DecodeEnvelope(std::string_view body) {
  json envelope;
  try {
    // An empty body is not valid JSON and throws here, unlike the text null, which is accepted
    // below as an envelope without messages.
    envelope = json::parse(body);
  } catch (const json::exception& e) {
    return {{}, errorutil::Errorf("decoding the JSON", "{}", e.what())};
  }
  std::vector<message> messages;
  if (envelope.is_null()) return {messages, {}};
  if (!envelope.is_object()) return {{}, Mismatch("the envelope", envelope)};
  auto err = Members(envelope, kEnvelopeFields, [&](std::string_view, const json& list) -> errorutil::Error {
    // A later list under another spelling of the name replaces the earlier one instead of adding
    // to it.
    messages.clear();
    for (const json& item : list) {
      auto [decoded, itemErr] = DecodeMessage(item);
      if (itemErr) return itemErr;
      messages.push_back(std::move(decoded));
    }
    return {};
  });
  // All or nothing: messages decoded before the failing one are dropped too.
  if (err) return {{}, err};
  return {messages, {}};
}

}  // namespace velmo
