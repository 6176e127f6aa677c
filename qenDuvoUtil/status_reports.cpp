/*
 * Collects the data behind the status reports and turns each record into JSON. Enrollment,
 * profiles, managed apps and feature flags are read through the data interface, while the
 * prerequisites are judged by looking for programs on the device. Where a getter comes in two
 * forms, the one without a handle opens the table and passes it to the one that reads. Of the
 * report functions only profileStatus returns an error; the others fall back to empty or default
 * values.
 */
#include "qenDuvoUtil/status_reports.h"

#include "commonUtils/processutil/lookpath.h"
#include "datainterface/agentsettings.h"
#include "datainterface/command.h"
#include "datainterface/featureflags.h"
#include "datainterface/hostfacts.h"
#include "datainterface/settingsstore.h"
#include "datainterface/storedlists.h"
#include "logger/logger.h"
#include "qenDuvoAgent/puppet/puppet.h"
#include "qenDuvoAgent/sampler/sampler.h"
#include "qenFeatures/features.h"

namespace qenduvoutil {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kInstalled[] = "Installed";
constexpr char kNotInstalled[] = "Not Installed";
constexpr char kRequired[] = "Required";
constexpr char kOptional[] = "Optional";
// The agent-settings document is stored as a profile of this name.
constexpr char kAgentSettingsProfile[] = "AgentSettings";

// Leaves an empty text out of the object, so a reader sees a missing member rather than "".
void PutText(Json& json, const char* key, const std::string& value) {
  if (!value.empty()) json[key] = value;
}

// The name the package of the NSS tools has in the platform's family.
std::string NSSToolsPackage() {
  const std::string family = datainterface::PlatformFamily();
  if (family == "rhel" || family == "fedora") return "nss-tools";
  if (family == "suse") return "mozilla-nss-tools";
  // The fallback for every family not named above.
  return "libnss3-tools";
}

// The search error alone sets the state: none means "Installed". It also travels in the record, so
// that dependencyStatus can log why a program was not found.
AppLookup FoundBy(std::string name, const char* priority, const errorutil::Error& searchErr) {
  return {std::move(name), searchErr ? kNotInstalled : kInstalled, priority, searchErr};
}

// One candidate that is found is enough. Whatever is looked up this way counts as required.
AppLookup SearchedFor(std::string name, const std::vector<std::string>& candidates) {
  return FoundBy(std::move(name), kRequired, processutil::FindAppPath(candidates).err);
}

std::string ReadGenericText(databaseutil::IDBHandleFactory& handle, const std::string& key, std::string_view prefix) {
  auto [value, err] = datainterface::ReadText(handle, key);
  // An error is only logged, and the caller gets the value as ReadText returned it.
  if (err) logger::E("{}: {}", prefix, err);
  return value;
}

}  // namespace

Json ToJSON(const EnrollStatus& record) {
  Json json = Json::object();
  // Written even when the other members are left out, so a device without enrollment yields just
  // {"status":"Not Enrolled"}.
  json["status"] = record.status;
  PutText(json, "currentGroup", record.currentGroup);
  PutText(json, "currentUser", record.currentUser);
  PutText(json, "server", record.server);
  return json;
}

Json ToJSON(const DependencyStatus& record) {
  // All three members are written, even when empty, unlike the records that go through PutText.
  return Json{{"name", record.name}, {"state", record.state}, {"priority", record.priority}};
}

Json ToJSON(const ProfileStatus& record) {
  Json json = Json::object();
  PutText(json, "name", record.name);
  PutText(json, "state", record.state);
  // Version 0 counts as not set, so a record with empty texts and version 0 becomes {}.
  if (record.version != 0) json["version"] = record.version;
  return json;
}

Json ToJSON(const AppStatus& record) {
  Json json = Json::object();
  PutText(json, "name", record.name);
  PutText(json, "state", record.state);
  PutText(json, "version", record.version);
  return json;
}

Json ToJSON(const FeatureFlagStatus& record) {
  Json json = Json::object();
  PutText(json, "name", record.name);
  // Written for false as well, so a disabled flag differs from a missing one.
  json["status"] = record.status;
  return json;
}

EnrollStatus enrollmentStatus() {
  if (!datainterface::IsEnrolled()) {
    logger::W("enrollmentStatus: device is not enrolled");
    return {.status = "Not Enrolled"};
  }
  logger::I("Device is enrolled");
  return {.status = "Enrolled",
          .currentGroup = GetCurrentEnrollmentGroupID(),
          .currentUser = GetCurrentEnrolledUserName(),
          .server = datainterface::GetBeaconServer()};
}

// Maps a fixed prerequisite name to the search that proves it. The name in the result can differ
// from the one asked for, and an unknown name comes back as "Not Installed" with an error.
AppLookup getAppStatus(const std::string& name) {
  if (name.empty()) return {{}, {}, {}, errorutil::ErrEmptyArguments};
  // Judged by the gem tool, not by the ruby interpreter.
  if (name == "ruby") return SearchedFor(name, {"gem", "/usr/bin/gem", "/usr/local/bin/gem"});
  if (name == "puppet") return FoundBy(name, kRequired, puppet::GetPuppetAppPath().err);
  if (name == "osquery") {
    // This lookup gives a path instead of an error, so an empty path means not installed and the
    // error stays empty.
    return {name, datainterface::GetOSQueryPath().empty() ? kNotInstalled : kInstalled, kOptional, {}};
  }
  if (name == "network-manager") return SearchedFor(name, {"nmcli", "/usr/bin/nmcli"});
  if (name == "ca-certificates") {
    return SearchedFor(name, {"update-ca-certificates", "/usr/sbin/update-ca-certificates"});
  }
  // The program searched for is pk12util, but the name reported is the family's package, such as
  // "mozilla-nss-tools" for "suse".
  if (name == "libnss3-tools") return SearchedFor(NSSToolsPackage(), {"pk12util", "/usr/bin/pk12util"});
  return {name, kNotInstalled, kRequired, errorutil::Errorf("getAppStatus", "unknown app {}", name)};
}

std::vector<DependencyStatus> dependencyStatus() {
  std::vector<DependencyStatus> report;
  for (const char* name : {"ruby", "puppet", "osquery", "network-manager", "ca-certificates", "libnss3-tools"}) {
    AppLookup lookup = getAppStatus(name);
    // A failed lookup still gets its entry in the report; the error itself goes only to the debug
    // log.
    if (lookup.err) logger::D("dependencyStatus: {}: {}", name, lookup.err);
    report.push_back({std::move(lookup.name), std::move(lookup.state), std::move(lookup.priority)});
  }
  return report;
}

errorutil::Result<std::vector<ProfileStatus>> profileStatus() {
  auto [profiles, err] = datainterface::GetProfileList();
  if (err) return {{}, errorutil::Wrap("profileStatus", err)};
  // With only the agent settings stored, the result holds one empty record, whereas no profiles at
  // all give an empty list.
  if (profiles.size() == 1 && profiles.front().Name == kAgentSettingsProfile) {
    logger::D("profileStatus: only agent settings profile installed");
    return {{ProfileStatus{}}, {}};
  }
  std::vector<ProfileStatus> report;
  for (const auto& profile : profiles) {
    if (profile.Name == kAgentSettingsProfile) continue;
    // Cuts the name at its last slash: "a/b/c" is reported as "a/b", and a name without a slash
    // stays whole.
    const size_t slash = profile.Name.rfind('/');
    report.push_back({slash == std::string::npos ? profile.Name : profile.Name.substr(0, slash), kInstalled,
                      profile.Version});
  }
  return {std::move(report), {}};
}

std::vector<AppStatus> appStatus() {
  // The scan comes before the read, so that what it finds can show in the list.
  sampler::ScanManagedApps();
  auto [apps, err] = datainterface::GetManagedAppList();
  // A failed read looks the same to the caller as a device without managed apps.
  if (err) return {};
  std::vector<AppStatus> report;
  for (auto& app : apps) report.push_back({std::move(app.Name), std::move(app.Status), std::move(app.Version)});
  return report;
}

std::map<std::string, bool> getFeatureFlagList(databaseutil::IDBHandleFactory& handle) {
  std::map<std::string, bool> flags;
  for (const auto& feature : qenFeatures::All()) {
    const std::string name(feature.name);
    auto [stored, err] = datainterface::getOverrideFeatureFlagStatus(handle, name);
    // A stored override wins, so a feature enabled by default but stored as false is reported as
    // false. Any read error falls back to the default, so every known feature gets an entry.
    flags[name] = err ? feature.enabledByDefault : stored;
  }
  return flags;
}

std::map<std::string, bool> GetFeatureFlagList() {
  // The handle is a temporary that lasts to the end of this statement, long enough for the call
  // that borrows it.
  return getFeatureFlagList(*datainterface::NewTableHandle(databaseutil::DBTable::FeatureFlag));
}

// An empty id makes ToJSON leave "currentGroup" out of the report.
std::string getCurrentEnrollmentGroupID(databaseutil::IDBHandleFactory& handle) {
  return ReadGenericText(handle, "CurrentGroupID", "getCurrentEnrollmentGroupID");
}

std::string GetCurrentEnrollmentGroupID() {
  return getCurrentEnrollmentGroupID(*datainterface::NewTableHandle(databaseutil::DBTable::GenericData));
}

// Read like the group id: a failure is logged, and an empty name drops "currentUser" from the
// report.
std::string getCurrentEnrolledUser(databaseutil::IDBHandleFactory& handle) {
  return ReadGenericText(handle, "CurrentUser", "getCurrentEnrolledUser");
}

std::string GetCurrentEnrolledUserName() {
  return getCurrentEnrolledUser(*datainterface::NewTableHandle(databaseutil::DBTable::GenericData));
}

}  // namespace qenduvoutil
