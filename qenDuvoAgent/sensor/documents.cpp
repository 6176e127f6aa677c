/*
 * Turns a reply body into sensor structures in one path: Read parses the text, hands the JSON tree
 * to a converter and changes any JSON exception into an error result. The converters first bring
 * member names to the spelling their lookups expect, then copy the fields. They signal a wrong
 * shape by throwing, so they must run inside Read, and one bad entry fails the whole document.
 */
#include "qenDuvoAgent/sensor/documents.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "commonUtils/jsonutil/jsonutil.h"
#include "databaseutil/records_json.h"

namespace sensor {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kDecoding = "decoding the JSON";

constexpr std::array<std::string_view, 13> kDefinitionKeys = {
    "Uuid",      "VersionUuid", "Name", "QueryType", "QueryResponseType", "ExecutionContext", "TriggerType",
    "EventTriggers", "TimeOut", "ExecutionArchitecture", "ScriptData", "ScriptEnvironmentVariables",
    "OrganizationGroupUuid"};
constexpr std::array<std::string_view, 3> kEnvironmentKeys = {"Key", "Value", "IsLookup"};

using jsonutil::Canonical;

// Non-negative integers parse as unsigned and are compared as such, because a huge one read as
// int64_t could wrap to a negative number and pass. So 2147483647 fits, 2147483648 does not, and a
// fraction such as 1.5 is refused even though it is a number.
bool FitsInt32(const Json& number) {
  using Limits = std::numeric_limits<int32_t>;
  if (number.is_number_unsigned()) return number.get<uint64_t>() <= uint64_t{Limits::max()};
  if (!number.is_number_integer()) return false;
  const int64_t value = number.get<int64_t>();
  return value >= Limits::min() && value <= Limits::max();
}

// A missing or null member leaves the field at its default, while a value of the wrong type throws
// and ends up as the error of Read.
template <typename T>
void Get(const Json& object, std::string_view key, T& field) {
  const auto found = object.find(std::string(key));
  if (found != object.end() && !found->is_null()) found->get_to(field);
}

template <typename T>
errorutil::Result<T> Read(std::string_view body, T (*convert)(const Json&)) {
  try {
    // An empty body is not valid JSON and lands in the catch below, so a caller that accepts empty
    // replies has to test for them first.
    return {convert(Json::parse(body)), {}};
  } catch (const Json::exception& e) {
    return {{}, errorutil::Errorf(kDecoding, "{}", jsonutil::ErrorMessage(e))};
  }
}

MetaData ToMetaData(const Json& document) {
  static constexpr std::array<std::string_view, 5> kKeys = {"versionuuid", "links", "triggertype", "eventtriggers",
                                                            "triggerschedule"};
  static constexpr std::array<std::string_view, 2> kLinkKeys = {"rel", "href"};
  const Json entry = Canonical(document, kKeys);
  MetaData meta;
  // A null entry becomes a blank assignment and still takes a place in the list; only other
  // non-objects are errors.
  if (entry.is_null()) return meta;
  if (!entry.is_object()) throw Json::type_error::create(302, "an assignment is not a JSON object", &entry);
  Get(entry, "versionuuid", meta.Versionuuid);
  Get(entry, "triggertype", meta.Triggertype);
  Get(entry, "eventtriggers", meta.Eventtriggers);
  Get(entry, "triggerschedule", meta.Triggerschedule);
  if (const auto links = entry.find("links"); links != entry.end() && !links->is_null()) {
    // Asking for a vector makes a "links" value that is not an array throw; iterating the JSON
    // directly would also walk the values of an object.
    for (const Json& item : links->get<std::vector<Json>>()) {
      const Json link = Canonical(item, kLinkKeys);
      Link read;
      if (!link.is_null()) {
        Get(link, "rel", read.Rel);
        Get(link, "href", read.Href);
      }
      meta.Links.push_back(std::move(read));
    }
  }
  return meta;
}

std::vector<MetaData> ToMetaDataList(const Json& document) {
  std::vector<MetaData> list;
  if (document.is_null()) return list;
  if (!document.is_array()) throw Json::type_error::create(302, "the sensor list is not a JSON array", &document);
  for (const Json& entry : document) list.push_back(ToMetaData(entry));
  return list;
}

databaseutil::SensorDef ToDefinition(const Json& document) {
  Json definition = Canonical(document, kDefinitionKeys);
  databaseutil::SensorDef sensor;
  if (definition.is_null()) return sensor;
  if (!definition.is_object()) throw Json::type_error::create(302, "the definition is not a JSON object", &definition);
  // A number beyond 32 bits would not convert; a fraction would be cut silently. Only -1 means
  // no limit: any other endless run would hold the sensor lock for good.
  if (const auto timeout = definition.find("TimeOut"); timeout != definition.end() && timeout->is_number()) {
    if (!FitsInt32(*timeout)) throw Json::type_error::create(302, "TimeOut is not a 32-bit integer", &*timeout);
    // The value is known to fit 32 bits here, so the conversion is exact: 0 and -1 pass, -2 is
    // refused.
    if (timeout->get<int64_t>() < -1) throw Json::type_error::create(302, "TimeOut is negative and not -1", &*timeout);
  }
  if (auto env = definition.find("ScriptEnvironmentVariables"); env != definition.end() && env->is_array()) {
    // The names inside each environment entry need their own pass with their own key list. A value
    // that is not an array skips this and is left to the conversion below.
    for (Json& entry : *env) entry = Canonical(entry, kEnvironmentKeys);
  }
  definition.get_to(sensor);
  return sensor;
}

}  // namespace

errorutil::Result<std::vector<MetaData>> ReadMetaData(std::string_view body) { return Read(body, ToMetaDataList); }

errorutil::Result<databaseutil::SensorDef> ReadDefinition(std::string_view body) { return Read(body, ToDefinition); }

}  // namespace sensor
