/*
 * Turns a reply body into its status and a text fit for the log. ParseReply strips the settings
 * from the "d" objects, lets CheckShape read the status, and encodes what is left. Encoding must
 * stay after the removal, or the settings would reach the log.
 */
#include "qenDuvoAgent/beacon/reply.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "commonUtils/jsonutil/jsonutil.h"

namespace beacon {
namespace {

using Json = nlohmann::ordered_json;
using jsonutil::Member;
using jsonutil::SameName;

// Names the JSON type and not the value, so reply content stays out of the error.
errorutil::Error Mismatch(std::string_view member, const Json& value) {
  return errorutil::Errorf("decoding the JSON", "cannot read {} from a JSON {}", member, value.type_name());
}

// Checks the members the reply declares; the others may hold anything.
errorutil::Error CheckShape(const Json& d, int64_t& status) {
  if (const Json* value = Member(d, "Status")) {
    // Large unsigned values are compared as uint64_t, because 18446744073709551615 read as int64_t
    // would become -1 and pass the lower bound.
    const bool fits = value->is_number_integer() && !(value->is_number_unsigned() &&
                                                      value->get<uint64_t>() > uint64_t{std::numeric_limits<int32_t>::max()});
    if (!fits || value->get<int64_t>() < std::numeric_limits<int32_t>::min()) return Mismatch("Status", *value);
    status = value->get<int64_t>();
  }
  for (const char* text : {"TransactionIdentifier", "__type"}) {
    const Json* value = Member(d, text);
    if (value != nullptr && !value->is_string()) return Mismatch(text, *value);
  }
  const Json* messages = Member(d, "ConsoleMessages");
  if (messages != nullptr && !messages->is_array()) return Mismatch("ConsoleMessages", *messages);
  return {};
}

void RemoveSettings(Json& d) {
  for (auto it = d.begin(); it != d.end();) {
    // erase returns the member after the removed one. end() is asked for anew each turn because
    // ordered_json keeps its members in a vector, whose end moves.
    it = SameName(it.key(), "AgentSettingPayload") ? d.erase(it) : std::next(it);
  }
}

}  // namespace

errorutil::Result<Reply> ParseReply(std::string_view body) {
  // With exceptions turned off, bad JSON comes back as a discarded value.
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded()) return {{}, errorutil::Errorf("decoding the JSON", "invalid JSON")};
  Reply reply;
  if (!json.is_null() && !json.is_object()) return {{}, Mismatch("the reply", json)};
  if (json.is_object()) {
    // Both "d" and "D" may be present, and the whole of json is logged, so each match is cleaned,
    // not just the one read below.
    for (auto it = json.begin(); it != json.end(); ++it) {
      if (!SameName(it.key(), "d") || it.value().is_null()) continue;
      if (!it.value().is_object()) return {{}, Mismatch("d", it.value())};
      RemoveSettings(it.value());
    }
    if (const Json* d = Member(json, "d")) {
      if (auto err = CheckShape(*d, reply.status)) return {{}, err};
    }
  }
  reply.loggable = jsonutil::Encode(json);
  return {std::move(reply), {}};
}

}  // namespace beacon
