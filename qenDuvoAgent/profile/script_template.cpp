/*
 * Turns a script template and a map of named values into shell text. FillTemplate copies the
 * literal text up to each placeholder, checks the name between the braces, looks it up and appends
 * the value, passed through ShellQuote unless the field is marked Verbatim. The first bad
 * placeholder, unknown name or NUL byte in a quoted value ends the fill with an empty string and
 * an error, so a caller gets no half-filled script.
 */
#include "qenDuvoAgent/profile/script_template.h"

#include <fmt/format.h>

#include <cctype>

namespace profile {

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  return text;
}

bool IsFieldName(std::string_view name) {
  if (name.empty() || std::isalpha(static_cast<unsigned char>(name.front())) == 0) return false;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return false;
  }
  return true;
}

}  // namespace

std::string ShellQuote(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      // Single quotes allow no escape inside them, so the quoted run is closed, an escaped quote
      // is added and a new run is opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

errorutil::Result<std::string> FillTemplate(std::string_view text, const TemplateData& data) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t open; (open = text.find(kOpen, pos)) != std::string_view::npos;) {
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) {
      return {{}, errorutil::Error(fmt::format("parsing template: unclosed placeholder at offset {}", open))};
    }
    // For "{{ .B }}" open is 0 and close is 6, so the four characters " .B " are cut out and
    // trimmed to ".B".
    const std::string_view action = Trim(text.substr(open + kOpen.size(), close - open - kOpen.size()));
    if (!action.starts_with('.') || !IsFieldName(action.substr(1))) {
      return {{}, errorutil::Error(fmt::format("parsing template: bad placeholder at offset {}", open))};
    }
    const std::string_view name = action.substr(1);
    const auto field = data.find(name);
    if (field == data.end()) {
      return {{}, errorutil::Error(fmt::format("executing template: no field {}", name))};
    }
    if (field->second.insert == Insert::Verbatim) {
      out += field->second.value;
    } else if (field->second.value.find('\0') != std::string::npos) {
      // A bash word cannot hold a NUL byte, so quoting could not carry such a value over
      // unchanged. Verbatim values are not checked.
      return {{}, errorutil::Error(fmt::format("executing template: field {} holds a NUL byte", name))};
    } else {
      out += ShellQuote(field->second.value);
    }
    pos = close + kClose.size();
  }
  out.append(text.substr(pos));
  return {std::move(out), {}};
}

}  // namespace profile
