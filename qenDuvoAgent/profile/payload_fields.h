#pragma once
// A handler's payload fields as one table: the key of a JSON payload, the parm name of an XML
// payload and the member each fills, so that both loaders read the same table.

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "qenDuvoAgent/profile/document.h"
#include "qenDuvoAgent/profile/payload.h"

namespace profile {

inline void LowerCase(std::string& text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
}

template <typename Handler>
struct PayloadField {
  std::string_view key;   // of a JSON payload
  std::string_view parm;  // of an XML payload; empty: not read there
  std::string Handler::*member;
  bool lowerCase = false;  // lower-cased when an XML payload is loaded
};

template <typename Handler, size_t N>
constexpr std::array<std::string_view, N> FieldKeys(const std::array<PayloadField<Handler>, N>& fields) {
  std::array<std::string_view, N> keys{};
  for (size_t i = 0; i < N; ++i) keys[i] = fields[i].key;
  return keys;
}

// Each parm whose name is in the table fills its member; other parms are ignored.
template <typename Handler, size_t N>
void LoadParms(Handler& handler, const std::array<PayloadField<Handler>, N>& fields, const std::vector<Parm>& parms) {
  for (const auto& parm : parms) {
    for (const auto& field : fields) {
      if (field.parm.empty() || parm.Name != field.parm) continue;
      handler.*field.member = parm.ValueAttr;
      if (field.lowerCase) LowerCase(handler.*field.member);
    }
  }
}

// Each value found under a key of the table fills its member.
template <typename Handler, size_t N>
void LoadValues(Handler& handler, const std::array<PayloadField<Handler>, N>& fields, const PayloadFields& values) {
  for (const auto& field : fields) {
    if (auto it = values.find(field.key); it != values.end()) handler.*field.member = it->second;
  }
}

}  // namespace profile
