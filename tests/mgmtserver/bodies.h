#pragma once
// Reading the JSON bodies the stand-in is sent, for its request log.

#include <nlohmann/json.hpp>
#include <string>

namespace mgmtserver {

// The body as JSON, or null when it is none.
nlohmann::json ParseBody(const std::string& body);

// The member's text, empty when it is absent or not a string.
std::string TextMember(const nlohmann::json& object, const char* key);

}  // namespace mgmtserver
