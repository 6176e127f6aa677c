/*
 * Gathers the installed applications from several sources into one list and turns it into JSON.
 * collectNatively runs the sources in a fixed order, and all of them append to ApplicationEntries.
 * It then drops entries whose identifier came up before, so the order of the sources decides which
 * one describes an application: a managed app wins over a built-in, desktop or snap entry. Sizes
 * are kept in bytes, with 0 for unknown.
 */
#include "qenDuvoAgent/sampler/applist.h"

#include <set>

#include "commonUtils/filesystemutil/read.h"
#include "commonUtils/processutil/lookpath.h"
#include "datainterface/command.h"
#include "datainterface/genericdata.h"
#include "datainterface/packages.h"
#include "datainterface/storedlists.h"
#include "logger/logger.h"
#include "qenDuvoAgent/puppet/puppet.h"
#include "qenDuvoAgent/sampler/collect.h"
#include "qenDuvoAgent/sampler/numbers.h"

namespace sampler {
namespace {

// The name is both the displayed text and the key by which getAppVersion and getAppSize pick their
// branch; the identifier is what duplicates are compared by.
struct builtIn {
  std::string_view name;
  std::string_view identifier;
};
constexpr builtIn kAgent = {"Corvane Duvo", "corvane-duvo"};
constexpr builtIn kTandro = {"Corvane Tandro", "corvane-tandro"};
constexpr builtIn kPuppet = {"Puppet", "com.puppetlabs.puppet"};
constexpr builtIn kOSQuery = {"OSQuery", "osquery"};

constexpr std::string_view kOSQueryVersionPrefix = "osqueryi version ";

// A count of KiB in bytes; text that is not a count is 0.
int64_t KiBToBytes(std::string_view text) {
  auto [kib, err] = ParseCount(text);
  // The bound is checked before multiplying, so the product cannot overflow: 48 gives 49152, and a
  // count above INT64_MAX / 1024 gives 0.
  if (err || kib > static_cast<uint64_t>(INT64_MAX) / 1024) return 0;
  return static_cast<int64_t>(kib) * 1024;
}

std::string WithoutLineFeed(std::string text) {
  // One line feed at most is removed, the one that command output and text files usually end with.
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

errorutil::Result<std::string> getAppVersion(std::string_view name) {
  constexpr std::string_view kPrefix = "getAppVersion";
  std::string version;
  if (name == kAgent.name) {
    version = datainterface::GetQENDuvoVersion();
    if (version.empty()) return {{}, errorutil::Errorf(kPrefix, "empty duvo version")};
  } else if (name == kTandro.name) {
    auto [text, err] = filesystemutil::ReadWholeFile(std::string(kTandroFolder) + "/version.txt");
    if (err) return {{}, errorutil::Wrap(kPrefix, err)};
    const size_t first = text.find('_');
    if (first == std::string::npos) return {{}, errorutil::Errorf(kPrefix, "invalid version string: {}", text)};
    // The version stands between the first two underscores: in "a_1.2_b" they are at 1 and 5, so 3
    // characters from position 2 give "1.2". Without a second underscore the count wraps to a huge
    // number and substr takes everything to the end.
    version = text.substr(first + 1, text.find('_', first + 1) - first - 1);
  } else if (name == kPuppet.name) {
    auto [puppet, err] = puppet::GetPuppetAppPath();
    if (err) return {{}, errorutil::Wrap(kPrefix, err)};
    auto run = datainterface::runCommand(puppet, {"--version"});
    if (run.err) return run;
    version = std::move(run.value);
  } else if (name == kOSQuery.name) {
    const std::string osquery = datainterface::GetOSQueryPath();
    if (osquery.empty()) return {{}, errorutil::Errorf(kPrefix, "empty version string")};
    auto [out, err] = datainterface::runCommand(osquery, {"--version"});
    if (err) return {{}, errorutil::Wrap(kPrefix, err)};
    // Output that does not start with the prefix is reported whole.
    if (out.size() > 16 && out.starts_with(kOSQueryVersionPrefix)) out.erase(0, kOSQueryVersionPrefix.size());
    version = std::move(out);
  } else {
    return {{}, errorutil::Errorf(kPrefix, "not implemented for: {}", name)};
  }
  return {WithoutLineFeed(std::move(version)), {}};
}

// The disk usage of the folder in bytes; 0 when it cannot be told.
int64_t getAppSizeWithDU(const std::string& folder) {
  auto [du, err] = processutil::FindAppPath({"du", "/usr/bin/du", "/bin/du"});
  if (err) return 0;
  auto [out, runErr] = datainterface::runCommand(du, {"-s", folder});
  if (runErr || out.empty()) return 0;
  // du prints the size in KiB, a tab and the folder, so "1234\t/opt/osquery" gives 1263616 bytes.
  return KiBToBytes(out.substr(0, out.find('\t')));
}

// Puppet falls through to 0, as no size is worked out for it.
int64_t getAppSize(std::string_view name) {
  if (name == kTandro.name) return getAppSizeWithDU(kTandroFolder);
  if (name == kOSQuery.name) return getAppSizeWithDU(kOSQueryFolder);
  // Widened to 64 bits before the multiplication, which could otherwise overflow a narrower type.
  if (name == kAgent.name) return int64_t{datainterface::GetInstalledSize()} * 1024;
  return 0;
}

// The version decides whether the application is listed at all, while an unknown size still gives
// an entry.
errorutil::Result<applicationEntry> collectDefaultAppInfo(const builtIn& app) {
  auto [version, err] = getAppVersion(app.name);
  if (err) return {{}, errorutil::Wrap("collectDefaultAppInfo", err)};
  applicationEntry entry;
  entry.Name = app.name;
  entry.Version = std::move(version);
  entry.DynamicSize = getAppSize(app.name);
  entry.Identifier = app.identifier;
  return {std::move(entry), {}};
}

}  // namespace

applicationEntry applicationListSample::collectFromPackageManager(const std::string& packageID) const {
  applicationEntry entry;
  // A package without a desktop entry keeps an empty name. During getManaged the map is still
  // empty, so the names there come from the stored row.
  const auto named = desktopApps_.find(packageID);
  if (named != desktopApps_.end()) entry.Name = named->second;
  entry.Identifier = packageID;
  const datainterface::PackageInfo info = datainterface::GetPackageInfo(packageID);
  entry.Version = info.version;
  entry.DynamicSize = KiBToBytes(info.installed_size);
  return entry;
}

// A list that cannot be read adds nothing and is not reported as an error.
void applicationListSample::getManaged() {
  auto [rows, err] = datainterface::GetManagedAppList();
  if (err) return;
  for (const auto& row : rows) {
    if (row.Status != "Managed" && row.Status != "UserInstalledApp") continue;
    // The package manager is asked under the id taken from the row's variable data, but the entry
    // is reported under the row's PackageID.
    applicationEntry entry = collectFromPackageManager(getPackageIDFromVarData(row));
    entry.Name = row.Name;
    // The stored version is used only when the package manager has none.
    if (entry.Version.empty()) entry.Version = row.Version;
    entry.Identifier = row.PackageID;
    entry.AppType = row.SourceType;
    entry.ApplicationUUID = row.AppID;
    ApplicationEntries.push_back(std::move(entry));
  }
}

errorutil::Error applicationListSample::collectDefaultSample() {
  // The agent comes first because its failure ends the collection; each of the other three is just
  // left out when its version cannot be found.
  auto [agent, err] = collectDefaultAppInfo(kAgent);
  if (err) return errorutil::Wrap("collectDefaultSample", err);
  ApplicationEntries.push_back(std::move(agent));
  for (const auto& app : {kTandro, kPuppet, kOSQuery}) {
    auto [entry, appErr] = collectDefaultAppInfo(app);
    if (!appErr) ApplicationEntries.push_back(std::move(entry));
  }
  return {};
}

errorutil::Error applicationListSample::collectNatively() {
  constexpr std::string_view kPrefix = "applicationListSample.collectNatively";
  // Names from an earlier collection must not reach the managed apps, which are looked up before
  // the map is filled again.
  desktopApps_.clear();
  getManaged();
  if (auto err = collectDefaultSample()) return errorutil::Wrap(kPrefix, err);
  // Failures of the desktop and snap sources are logged, and what has been gathered so far is
  // kept.
  if (auto err = collectDesktopAppsSample()) logger::E("{}", errorutil::Wrap(kPrefix, err));
  if (auto err = collectSnapSample()) logger::E("{}", errorutil::Wrap(kPrefix, err));
  std::set<std::string> seen;
  // insert reports false for an identifier seen before, so the first entry stays and later ones
  // go. Entries with an empty identifier count as equal too.
  std::erase_if(ApplicationEntries, [&seen](const applicationEntry& entry) { return !seen.insert(entry.Identifier).second; });
  for (auto& entry : ApplicationEntries) entry.IsEnriched = true;
  return {};
}

nlohmann::ordered_json applicationListSample::ToJSON() const {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& app : ApplicationEntries) {
    // Name and identifier are written even when empty, unlike the fields that go through
    // PutNonZero. With no applications the result still holds an empty array.
    nlohmann::ordered_json entry = {{"name", app.Name}};
    PutNonZero(entry, "dynamic_size", app.DynamicSize);
    PutNonZero(entry, "version", app.Version);
    entry["identifier"] = app.Identifier;
    PutNonZero(entry, "application_type", app.AppType);
    PutNonZero(entry, "application_uuid", app.ApplicationUUID);
    PutNonZero(entry, "is_enriched", app.IsEnriched);
    entries.push_back(std::move(entry));
  }
  return {{"application_entries", std::move(entries)}};
}

}  // namespace sampler
