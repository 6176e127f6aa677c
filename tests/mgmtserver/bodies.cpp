/*
 * Malformed JSON comes back as a discarded value instead of an exception, so a caller can test
 * is_object() before reading members.
 */
#include "tests/mgmtserver/bodies.h"

namespace mgmtserver {

nlohmann::json ParseBody(const std::string& body) { return nlohmann::json::parse(body, nullptr, false, true); }

std::string TextMember(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace mgmtserver
