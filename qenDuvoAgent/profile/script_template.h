#pragma once
// The `{{.Field}}` filler for payload scripts. One pass over the template: inserted text is
// never scanned again. Every value goes into the script as one shell-quoted word unless its
// field says it is ready-made shell code (a pre-built command, a manifest).

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace profile {

enum class Insert {
  Quoted,    // one single-quoted shell word, whatever the value holds
  Verbatim,  // shell code built or escaped by the handler itself
};

struct TemplateField {
  std::string value;
  Insert insert = Insert::Quoted;
};

// The fields a template may name, by name.
using TemplateData = std::map<std::string, TemplateField, std::less<>>;

// The value as one bash word: 'text', each ' written as '\''.
std::string ShellQuote(std::string_view value);

// Replaces every "{{.Name}}" (blanks inside the braces allowed) by the field's value. An
// unclosed or malformed placeholder is a "parsing template" failure; a name that is not in
// `data`, or a quoted value holding a NUL byte, an "executing template" failure.
errorutil::Result<std::string> FillTemplate(std::string_view text, const TemplateData& data);

}  // namespace profile
