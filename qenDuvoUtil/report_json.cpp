/*
 * Writes a JSON report as text in two passes: the library's dump, then a replacement of the
 * kEscapes sequences, which a JSON parser turns back into the same characters.
 */
#include "qenDuvoUtil/report_json.h"

#include <array>
#include <utility>

namespace qenduvoutil {
namespace {

// Outside strings none of these bytes occur in JSON text, so replacing them everywhere only
// touches texts.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEscapes{{
    {"<", "\\u003c"},
    {">", "\\u003e"},
    {"&", "\\u0026"},
    {"\xE2\x80\xA8", "\\u2028"},
    {"\xE2\x80\xA9", "\\u2029"},
}};

std::string EscapeForMarkup(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [from, to] : kEscapes) {
      if (std::string_view(text).substr(i, from.size()) == from) {
        escaped += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) escaped += text[i++];
  }
  return escaped;
}

}  // namespace

errorutil::Result<std::string> EncodeReport(const nlohmann::ordered_json& report, bool pretty,
                                            std::string_view prefix) {
  try {
    // The false keeps non-ASCII characters as UTF-8, which is why kEscapes lists U+2028 and U+2029
    // as raw bytes. An indent of -1 gives the compact form.
    const std::string text = pretty ? report.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace)
                                    : report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return {EscapeForMarkup(text), {}};
  } catch (const nlohmann::ordered_json::exception& e) {
    return {{}, errorutil::Errorf(prefix, "encoding the report: {}", e.what())};
  }
}

}  // namespace qenduvoutil
