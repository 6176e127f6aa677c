#pragma once
// The script-template table and the step every handler takes to run its payload's script.

#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/profile/payload.h"
#include "qenDuvoAgent/profile/script_template.h"

namespace profile {

// The template at (type, action) filled with the handler's fields. Errors carry
// "executeTemplate"; a type outside the table is "unknown profile type".
errorutil::Result<std::string> executeTemplate(payloadType type, payloadAction action, const TemplateData& data);

// Renders the script, installs the dependencies (install only), applies the script with the
// tool and, when asked, removes the dependencies. The value is the tool's exit status; which
// statuses fail is the handler's call. Errors carry "payload.configure". Scripts of all
// payloads apply one at a time in this process.
errorutil::Result<int> configure(const TemplateData& data, payloadType type, payloadAction action,
                                 std::string_view name, bool removeDependencies,
                                 const std::vector<std::string>& dependencies, configurationTool& tool);

}  // namespace profile
