#pragma once
// The two ways every JSON exchange with the server reads and writes: member names matched
// without regard to letter case, as the server's own decoder matches them, and text that is
// not valid UTF-8 written with replacement characters instead of failing the whole document.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace jsonutil {

// Whether two member names are equal without regard to ASCII letter case.
bool SameName(std::string_view a, std::string_view b);

// The last member of `object` named `name` in any letter case whose value is not null; null
// when there is none. A null value leaves what an earlier member gave, as a decoder does.
template <typename Json>
const Json* Member(const Json& object, std::string_view name) {
  const Json* found = nullptr;
  if (!object.is_object()) return found;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (SameName(it.key(), name) && !it.value().is_null()) found = &it.value();
  }
  return found;
}

// The members of `object` named in `keys`, under the keys' spelling; a member spelt exactly
// wins over one that differs in letter case. Anything but an object comes back as it is.
template <typename Json, size_t N>
Json Canonical(const Json& object, const std::array<std::string_view, N>& keys) {
  if (!object.is_object()) return object;
  Json canonical = Json::object();
  std::array<bool, N> exact{};
  for (auto it = object.begin(); it != object.end(); ++it) {
    for (size_t i = 0; i < N; ++i) {
      if (exact[i] || !SameName(it.key(), keys[i])) continue;
      exact[i] = it.key() == keys[i];
      canonical[std::string(keys[i])] = it.value();
    }
  }
  return canonical;
}

// The compact text of `value`; invalid UTF-8 in a string becomes U+FFFD, so it never fails.
template <typename Json>
std::string Encode(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A reader's message without the library's "[json.exception...]" tag; a parse error only
// says where, since its message quotes the text read.
std::string ErrorMessage(const nlohmann::json::exception& e);

}  // namespace jsonutil
