/*
 * Converts record structs to and from nlohmann JSON through to_json and from_json overloads, which
 * the library finds by argument-dependent lookup. Profiles and sensors walk their type's
 * RecordFields table, so one table entry drives both writing and reading. The nested types and
 * CertPathsInfo spell out their keys by hand, so a key changed in one direction must be changed in
 * the other. Reading ends in Get for every field.
 */
#pragma once
// The records' JSON under the server's keys, from the field tables, in field order for
// ordered_json. Empty lists are written as null. Reading, a missing or null key keeps the
// field's zero value; a key of the wrong type throws nlohmann::json::exception (callers catch
// it where they parse).

#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "databaseutil/record_fields.h"
#include "databaseutil/records.h"

namespace databaseutil {
namespace json_fields {

template <typename Json, typename T>
void Get(const Json& j, std::string_view key, T& field) {
  // find returns end() when j is not an object, so reading from an array or a number leaves the
  // field alone instead of throwing.
  const auto it = j.find(std::string(key));
  if (it != j.end() && !it->is_null()) it->get_to(field);
}

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};

template <typename Json, typename T>
Json Value(const T& value) {
  // An empty vector would otherwise be written as [], not null.
  if constexpr (IsList<T>::value) {
    return value.empty() ? Json(nullptr) : Json(value);
  } else {
    return Json(value);
  }
}

template <typename Json, typename Row>
void ToJson(Json& j, const Row& row) {
  // Starts from an empty object, which drops whatever j held before.
  j = Json::object();
  std::apply([&](const auto&... field) {
    const auto put = [&](const auto& f) {
      // The check has to be constexpr: row.*f.member does not compile for an entry whose member
      // belongs to another type.
      if constexpr (std::is_same_v<typename std::decay_t<decltype(f)>::OwnerType, Row>) {
        if (!f.json.empty()) j[std::string(f.json)] = Value<Json>(row.*f.member);
      }
    };
    (put(field), ...);
  }, RecordFields<Row>::kFields);
}

template <typename Json, typename Row>
void FromJson(const Json& j, Row& row) {
  std::apply([&](const auto&... field) {
    const auto get = [&](const auto& f) {
      if constexpr (std::is_same_v<typename std::decay_t<decltype(f)>::OwnerType, Row>) {
        if (!f.json.empty()) Get(j, f.json, row.*f.member);
      }
    };
    (get(field), ...);
  }, RecordFields<Row>::kFields);
}

}  // namespace json_fields

template <typename Json>
void to_json(Json& j, const ScriptEnvironmentVariables& v) {
  j = Json{{"Key", v.Key}, {"Value", v.Value}, {"IsLookup", v.IsLookup}};
}
template <typename Json>
void from_json(const Json& j, ScriptEnvironmentVariables& v) {
  json_fields::Get(j, "Key", v.Key);
  json_fields::Get(j, "Value", v.Value);
  json_fields::Get(j, "IsLookup", v.IsLookup);
}

template <typename Json>
void to_json(Json& j, const SensorLogMessage& v) {
  j = Json{{"message", v.Message}, {"sensorname", v.Name}};
}
template <typename Json>
void from_json(const Json& j, SensorLogMessage& v) {
  json_fields::Get(j, "message", v.Message);
  json_fields::Get(j, "sensorname", v.Name);
}

template <typename Json>
void to_json(Json& j, const ProfileInfo& v) { json_fields::ToJson(j, v); }
template <typename Json>
void from_json(const Json& j, ProfileInfo& v) { json_fields::FromJson(j, v); }

template <typename Json>
void to_json(Json& j, const SensorDef& v) { json_fields::ToJson(j, v); }
template <typename Json>
void from_json(const Json& j, SensorDef& v) { json_fields::FromJson(j, v); }

template <typename Json>
void to_json(Json& j, const CertPathsInfo& v) {
  // Paths is a map, which IsList does not match, so the null for an empty one is written out here.
  j = Json{{"Paths", v.Paths.empty() ? Json(nullptr) : Json(v.Paths)}};
}
template <typename Json>
void from_json(const Json& j, CertPathsInfo& v) {
  json_fields::Get(j, "Paths", v.Paths);
}

}  // namespace databaseutil
