#include "qenDuvoAgent/profile/scripts.h"

#include <array>
#include <mutex>

namespace profile {

namespace {

constexpr std::string_view kWiFiInstall = R"sh(#!/bin/bash
MAKE_ACTIVE={{.MakeActive}}
create_connection() {
	{{.Command}}
}
activate_connection() {
	{{.NMCLIPath}} connection up "{{.SSID}}" || true
}
create_connection
if [ $? -ne 0 ]; then
	exit 1
fi
if [ "$MAKE_ACTIVE" == "true" ]; then
	activate_connection
fi
)sh";

constexpr std::string_view kWiFiUninstall = R"sh(#!/bin/bash
remove_connection() {
	{{.Command}}
}
remove_connection
if [ $? -ne 0 ]; then
	exit 1
fi
)sh";

// The password never appears here: pk12util reads it from the password file, which is
// deleted together with the bundle.
constexpr std::string_view kCertificateInstall = R"sh(#!/bin/bash
CERT_DIR={{.Path}}
CERT_NAME={{.Name}}
CERT_EXT={{.Extension}}
THUMBPRINT={{.Thumbprint}}
CERT_TYPE={{.CertType}}
PASSWORD_FILE={{.PasswordFile}}

add_cert() {
	{{.Command}}
}

add_pfx_to_db() {
	local bundle="$CERT_DIR/$CERT_NAME.pfx" db
	if [ ! -f "$bundle" ]; then
		echo "pfx cert missing"
		return 1
	fi
	while IFS= read -r -d '' db; do
		pk12util -i "$bundle" -d "$(dirname "$db")" -w "$PASSWORD_FILE" >/dev/null 2>&1
	done < <(find /home /snap -name cert9.db -print0 2>/dev/null)
	while IFS= read -r -d '' db; do
		pk12util -i "$bundle" -d "$(dirname "$db")" -w "$PASSWORD_FILE" >/dev/null 2>&1
	done < <(find /home /snap -name cert8.db -print0 2>/dev/null)
	rm -f -- "$bundle" "$PASSWORD_FILE"
}

add_crt_to_db() {
	local cert="$CERT_DIR/$CERT_NAME$CERT_EXT" db status=0
	if [ ! -f "$cert" ]; then
		echo "cert missing"
		return 1
	fi
	while IFS= read -r -d '' db; do
		certutil -A -t "TCu,Cuw,Tuw" -i "$cert" -n "$THUMBPRINT" -d "$(dirname "$db")" >/dev/null 2>&1
	done < <(find /home /snap -name cert9.db -print0 2>/dev/null)
	while IFS= read -r -d '' db; do
		certutil -A -t "TCu,Cuw,Tuw" -i "$cert" -n "$THUMBPRINT" -d "$(dirname "$db")" >/dev/null 2>&1
		status=$?
	done < <(find /home /snap -name cert8.db -print0 2>/dev/null)
	return $status
}

add_cert || exit 1
if [ "$CERT_TYPE" == "Pfx" ]; then
	add_pfx_to_db || exit 1
elif [ "$CERT_TYPE" == "Cert" ]; then
	add_crt_to_db || exit 1
fi
exit 0
)sh";

constexpr std::string_view kCertificateUninstall = R"sh(#!/bin/bash
THUMBPRINT={{.Thumbprint}}

remove_cert() {
	{{.Command}}
}

remove_cert_from_db() {
	local db
	while IFS= read -r -d '' db; do
		certutil -D -d "$(dirname "$db")" -n "$THUMBPRINT" >/dev/null 2>&1
	done < <(find /home /snap -name cert8.db -print0 2>/dev/null)
	while IFS= read -r -d '' db; do
		certutil -D -d "$(dirname "$db")" -n "$THUMBPRINT" >/dev/null 2>&1
	done < <(find /home /snap -name cert9.db -print0 2>/dev/null)
	return 0
}

remove_cert || exit 1
remove_cert_from_db
)sh";

// By payload type, then by payload action.
constexpr std::array<std::array<std::string_view, 2>, 3> kScriptTemplates = {{
    {kWiFiInstall, kWiFiUninstall},
    {kCertificateInstall, kCertificateUninstall},
    {"{{.InstallManifest}}", "{{.RemoveManifest}}"},
}};

// Certificate tools and Puppet runs must never overlap.
std::mutex gApplyMutex;

}  // namespace

errorutil::Result<std::string> executeTemplate(payloadType type, payloadAction action, const TemplateData& data) {
  constexpr std::string_view kPrefix = "executeTemplate";
  const auto typeIndex = static_cast<size_t>(type);
  const auto actionIndex = static_cast<size_t>(action);
  if (static_cast<int32_t>(type) < 0 || typeIndex >= kScriptTemplates.size()) {
    return {{}, errorutil::Errorf(kPrefix, "unknown profile type")};
  }
  const std::string_view text =
      static_cast<int32_t>(action) < 0 || actionIndex >= 2 ? std::string_view() : kScriptTemplates[typeIndex][actionIndex];
  auto [script, err] = FillTemplate(text, data);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  return {std::move(script), {}};
}

errorutil::Result<int> configure(const TemplateData& data, payloadType type, payloadAction action,
                                 std::string_view name, bool removeDependencies,
                                 const std::vector<std::string>& dependencies, configurationTool& tool) {
  constexpr std::string_view kPrefix = "payload.configure";
  auto [script, renderErr] = executeTemplate(type, action, data);
  if (renderErr) {
    tool.AddEventMsg(renderErr.Text());
    return {0, errorutil::Wrap(kPrefix, renderErr)};
  }
  if (action == payloadAction::Install && !dependencies.empty()) {
    if (auto err = tool.InstallDependencies(dependencies)) return {0, errorutil::Wrap(kPrefix, err)};
  }
  errorutil::Result<int> applied;
  {
    std::lock_guard lock(gApplyMutex);
    applied = tool.Apply(script, name);
  }
  if (applied.err) return {applied.value, errorutil::Wrap(kPrefix, applied.err)};
  if (removeDependencies && !dependencies.empty()) {
    if (auto err = tool.UninstallDependencies(dependencies)) return {applied.value, errorutil::Wrap(kPrefix, err)};
  }
  return {applied.value, {}};
}

}  // namespace profile
