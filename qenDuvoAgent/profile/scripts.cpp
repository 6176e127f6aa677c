/*
 * Holds the bash templates for the payload types and runs them through a configuration tool.
 * executeTemplate picks a template by type and action and fills it with the handler's fields;
 * configure calls it, then has the tool install dependencies, apply the script and remove
 * dependencies, stopping at the first error. A process-wide mutex is held while a script is
 * applied, so handlers on different threads take turns.
 */
#include "qenDuvoAgent/profile/scripts.h"

#include <array>
#include <mutex>

namespace profile {

namespace {

// SSID stands inside double quotes, so it must be Verbatim and already escaped for them; a Quoted
// value would put literal single quotes into the connection name. The $? test must directly follow
// create_connection, as any command between them would replace the status. A failed activation is
// ignored through "|| true", so the script fails only when the connection cannot be created.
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

// Whatever status Command fails with, the script exits with 1.
constexpr std::string_view kWiFiUninstall = R"sh(#!/bin/bash
remove_connection() {
	{{.Command}}
}
remove_connection
if [ $? -ne 0 ]; then
	exit 1
fi
)sh";

// The users' NSS databases belong to them: each database file is found only as a regular file
// owned by the user who owns the folder under /home or /snap that holds it, and is changed with
// that user's ids, from copies of the inputs made for that user alone.
constexpr std::string_view kUserDatabases = R"sh(
# Calls $2 with the uid, the gid and the folder of every database file named $1, then returns
# the last call's status (0 when there was none).
each_db() {
	local name=$1 action=$2 home owner db status=0
	while IFS= read -r -d '' home; do
		owner=$(stat -c '%u %g' -- "$home") || continue
		while IFS= read -r -d '' db; do
			"$action" ${owner% *} ${owner#* } "$(dirname -- "$db")"
			status=$?
		done < <(find "$home" -type f -name "$name" -user "${owner% *}" -print0 2>/dev/null)
	done < <(find /home /snap -mindepth 1 -maxdepth 1 -type d -print0 2>/dev/null)
	return $status
}

# Runs the rest as the user $1 with the group $2.
as_user() {
	local uid=$1 gid=$2
	shift 2
	setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@"
}

# A folder in root's script folder holding copies of the files $3... for the user $1 alone.
user_copies() {
	local uid=$1 gid=$2 copies
	shift 2
	copies=$(mktemp -d -p "$CERT_DIR") || return 1
	if cp -- "$@" "$copies/" && chown -R -- "$uid:$gid" "$copies"; then
		echo "$copies"
		return 0
	fi
	rm -rf -- "$copies"
	return 1
}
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
BUNDLE="$CERT_DIR/$CERT_NAME.pfx"
CERT="$CERT_DIR/$CERT_NAME$CERT_EXT"
{{.UserDatabases}}
add_cert() {
	{{.Command}}
}

import_pfx() {
	local copies
	copies=$(user_copies "$1" "$2" "$BUNDLE" "$PASSWORD_FILE") || return 1
	as_user "$1" "$2" pk12util -i "$copies/$(basename -- "$BUNDLE")" -d "$3" \
		-w "$copies/$(basename -- "$PASSWORD_FILE")" >/dev/null 2>&1
	rm -rf -- "$copies"
}

add_pfx_to_db() {
	if [ ! -f "$BUNDLE" ]; then
		echo "pfx cert missing"
		return 1
	fi
	each_db cert9.db import_pfx
	each_db cert8.db import_pfx
	rm -f -- "$BUNDLE" "$PASSWORD_FILE"
}

import_crt() {
	local copies status
	copies=$(user_copies "$1" "$2" "$CERT") || return 1
	as_user "$1" "$2" certutil -A -t "TCu,Cuw,Tuw" -i "$copies/$(basename -- "$CERT")" -n "$THUMBPRINT" -d "$3" \
		>/dev/null 2>&1
	status=$?
	rm -rf -- "$copies"
	return $status
}

add_crt_to_db() {
	if [ ! -f "$CERT" ]; then
		echo "cert missing"
		return 1
	fi
	each_db cert9.db import_crt
	each_db cert8.db import_crt
}

add_cert || exit 1
if [ "$CERT_TYPE" == "Pfx" ]; then
	add_pfx_to_db || exit 1
elif [ "$CERT_TYPE" == "Cert" ]; then
	add_crt_to_db || exit 1
fi
exit 0
)sh";

// The databases are cleaned only after Command has succeeded. Failures there do not count, since
// many databases may not hold the certificate: remove_cert_from_db returns 0 regardless. The
// nickname to delete is the thumbprint, the same one import_crt uses when adding. UserDatabases
// must stand above the calls because it defines each_db and as_user.
constexpr std::string_view kCertificateUninstall = R"sh(#!/bin/bash
THUMBPRINT={{.Thumbprint}}
{{.UserDatabases}}
remove_cert() {
	{{.Command}}
}

delete_from_db() {
	as_user "$1" "$2" certutil -D -d "$3" -n "$THUMBPRINT" >/dev/null 2>&1
}

remove_cert_from_db() {
	each_db cert8.db delete_from_db
	each_db cert9.db delete_from_db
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

// Does not touch the caller's data, and adds its prefix to errors from the filler, as in
// "executeTemplate: executing template: no field Command".
errorutil::Result<std::string> executeTemplate(payloadType type, payloadAction action, const TemplateData& data) {
  constexpr std::string_view kPrefix = "executeTemplate";
  // The enum values are used directly as table indexes, so a new type or action needs its entry at
  // the matching position.
  const auto typeIndex = static_cast<size_t>(type);
  const auto actionIndex = static_cast<size_t>(action);
  if (static_cast<int32_t>(type) < 0 || typeIndex >= kScriptTemplates.size()) {
    return {{}, errorutil::Errorf(kPrefix, "unknown profile type")};
  }
  // An action outside 0 and 1 is not an error here: it selects an empty template, which gives an
  // empty script.
  const std::string_view text =
      static_cast<int32_t>(action) < 0 || actionIndex >= 2 ? std::string_view() : kScriptTemplates[typeIndex][actionIndex];
  // The certificate scripts share the functions that reach the users' databases.
  TemplateData filled = data;
  if (type == payloadType::Certificate) {
    // Replaces a field of the same name that the caller may have passed. Verbatim is needed
    // because these are function definitions; quoted, they would become a single word that bash
    // tries to run.
    filled.insert_or_assign("UserDatabases", TemplateField{std::string(kUserDatabases), Insert::Verbatim});
  }
  auto [script, err] = FillTemplate(text, filled);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  return {std::move(script), {}};
}

// On an error the value is 0 if the script was not reached, otherwise the status Apply gave. A
// non-zero status without an error counts as success here and still leads to the removal of
// dependencies.
errorutil::Result<int> configure(const TemplateData& data, payloadType type, payloadAction action,
                                 std::string_view name, bool removeDependencies,
                                 const std::vector<std::string>& dependencies, configurationTool& tool) {
  constexpr std::string_view kPrefix = "payload.configure";
  // Rendering comes first so that a missing field is found before anything is installed on the
  // device.
  auto [script, renderErr] = executeTemplate(type, action, data);
  if (renderErr) {
    // The tool gets the event only for a rendering failure; errors from its own calls are just
    // wrapped and returned.
    tool.AddEventMsg(renderErr.Text());
    return {0, errorutil::Wrap(kPrefix, renderErr)};
  }
  if (action == payloadAction::Install && !dependencies.empty()) {
    if (auto err = tool.InstallDependencies(dependencies)) return {0, errorutil::Wrap(kPrefix, err)};
  }
  errorutil::Result<int> applied;
  {
    // The inner block releases the lock right after Apply, so the dependency calls before and
    // after it run without the lock.
    std::lock_guard lock(gApplyMutex);
    applied = tool.Apply(script, name);
  }
  // Returning here keeps the dependencies in place when the script failed.
  if (applied.err) return {applied.value, errorutil::Wrap(kPrefix, applied.err)};
  if (removeDependencies && !dependencies.empty()) {
    // The script has already been applied at this point, so its status is returned together with
    // the error.
    if (auto err = tool.UninstallDependencies(dependencies)) return {applied.value, errorutil::Wrap(kPrefix, err)};
  }
  return {applied.value, {}};
}

}  // namespace profile
