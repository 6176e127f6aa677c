/*
 * Builds the request body, clears the command between fetches and reads the reply into it.
 * composeRequest has to run before reset, and classifyResponseHeader before parseResponse, because
 * a JSON object replaces the uuid that the headers gave and may replace the type. A command with a
 * job id has its body saved to a file, so parseResponse does not see it and the header's uuid
 * stays.
 */
#include <uuid/uuid.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "datainterface/number.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "qenDuvoAgent/commandprocessor/command.h"

namespace commandprocessor {
namespace {

// A JSON string literal: the server reads the body as JSON, so an id or uuid cannot add
// members of its own. Ordinary ids keep their exact bytes.
std::string Quoted(std::string_view text) {
  return jsonutil::Encode(nlohmann::json(text));
}

std::string NewUUID() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of the uuid and the closing zero byte that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// A signed 64-bit decimal with an optional sign; nothing else.
bool ParseInt64(std::string_view text, int64_t& value) {
  // from_chars takes a minus but no plus, so one plus is dropped: "+5" reads as 5, while a lone
  // "+" stays and fails.
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12x".
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string CommandsDirectory() { return datainterface::GetCacheDir() + "/Commands"; }

std::string deviceCommand::composeRequest(std::string_view deviceID) {
  std::string body = "{\"deviceid\":" + Quoted(deviceID);
  if (!uuid.empty()) {
    body += ", \"uuid\":" + Quoted(uuid) + ", \"status\":" + std::to_string(status);
    // A result is reported once: without a uuid the body is just {"deviceid":"D1"}, with no
    // status.
    uuid.clear();
  }
  return body + "}";
}

void deviceCommand::reset() {
  type = 0;
  content = kContentNone;
  jobID = 0;
  httpStatus = 0;
  uuid.clear();
  payload.clear();
  currentUser.clear();
  currentLocationGroup.clear();
  versionIDs.clear();
  status = kStatusNone;
  // A failure is only logged, as a JSON command needs no file.
  if (auto err = filesystemutil::CreateDirectory(CommandsDirectory(), true, 0700)) {
    logger::E("deviceCommand.reset: {}", err);
  }
  // A fresh name for each fetch, so one job file does not overwrite another.
  filePath = CommandsDirectory() + "/" + NewUUID() + ".json";
}

void deviceCommand::classifyResponseHeader(const httputil::Headers& headers) {
  if (auto text = headers.Get("x-sk-command-type")) {
    if (auto [value, err] = datainterface::ParseInt32(*text); !err) type = value;
  }
  if (auto text = headers.Get("x-sk-command-uuid"); text && !text->empty()) uuid = *text;
  if (auto text = headers.Get("x-sk-command-jobid")) {
    if (int64_t value = 0; ParseInt64(*text, value)) jobID = value;
  }
  // A job id of 42 means a file; 0, a negative number, an unreadable header or none means JSON.
  content = jobID > 0 ? kContentFile : kContentJSON;
}

errorutil::Error deviceCommand::parseResponse(std::string_view body) {
  constexpr std::string_view kPrefix = "parseResponse";
  const auto json = nlohmann::ordered_json::parse(body, nullptr, false);
  if (json.is_discarded()) return errorutil::Errorf(kPrefix, "decoding the JSON: invalid JSON");
  // A null body is accepted and leaves what the headers set.
  if (json.is_null()) return {};
  if (!json.is_object()) return errorutil::Errorf(kPrefix, "decoding the JSON: not a JSON object");

  // Member names match in any letter case; of several, the last in the body counts.
  const auto text = [&](const char* key, std::string& field) -> errorutil::Error {
    field.clear();
    const nlohmann::ordered_json* value = jsonutil::Member(json, key);
    if (value == nullptr) return {};
    if (!value->is_string()) return errorutil::Errorf(kPrefix, "decoding the JSON: {} is not a string", key);
    field = value->get<std::string>();
    return {};
  };
  std::string typeText;
  std::string newUUID;
  for (auto [key, field] : {std::pair{"payload", &payload}, {"type", &typeText}, {"uuid", &newUUID},
                            {"CurrentUser", &currentUser}, {"CurrentLocationGroup", &currentLocationGroup}}) {
    if (auto err = text(key, *field)) return err;
  }
  // Filled aside so that a bad element leaves versionIDs as it was.
  std::vector<std::string> versions;
  if (const nlohmann::ordered_json* list = jsonutil::Member(json, "VersionUuids")) {
    if (!list->is_array()) return errorutil::Errorf(kPrefix, "decoding the JSON: VersionUuids is not an array");
    for (const auto& version : *list) {
      if (!version.is_string()) return errorutil::Errorf(kPrefix, "decoding the JSON: VersionUuids holds a {}", version.type_name());
      versions.push_back(version.get<std::string>());
    }
  }
  versionIDs = std::move(versions);
  uuid = std::move(newUUID);  // also when absent: the header's uuid is dropped
  // Header type 3 with body type "7" becomes 7; a text that ParseInt32 refuses keeps 3.
  if (auto [value, err] = datainterface::ParseInt32(typeText); !err) type = value;
  return {};
}

errorutil::Result<bool> saveResponse(const std::string& path, std::string_view body) {
  auto [written, err] = filesystemutil::WriteFile(path, body);
  if (err) return {false, errorutil::Wrap("saveResponse", err)};
  return {written > 0, {}};
}

}  // namespace commandprocessor
