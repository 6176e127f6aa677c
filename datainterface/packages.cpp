/*
 * Asks the native query program about a package and turns its answer into a version and size, or
 * into a yes or no. Both queries refuse unusable names first, choose arguments for dpkg or rpm,
 * and go through getPackageInfoFromPackageManager, which finds the program and runs it.
 * GetPackageInfo logs a failure and returns empty fields; IsAppIDExist answers false.
 */
#include "datainterface/packages.h"

#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "commonUtils/errorutil/text.h"
#include "commonUtils/processutil/lookpath.h"
#include "datainterface/command.h"
#include "datainterface/hostfacts.h"
#include "logger/logger.h"

namespace datainterface {
namespace {

// Both print one JSON object: {"version":"...","installed_size":"..."}.
constexpr char kDpkgFormat[] = R"({"version":"${Version}","installed_size":"${Installed-Size}"})";
// Braces have a meaning of their own in rpm's format, so the literal ones are escaped; the printed
// answer is plain JSON.
constexpr char kRpmFormat[] = R"(\{\"version\":\"%{VERSION}\",\"installed_size\":\"%{SIZE}\"\})";

// Package names come from the server; one that starts with "-" would be read as an option.
bool IsQueryableName(const std::string& name) { return !name.empty() && name.front() != '-'; }

// An empty manager name, as a family without one gives, fails here before a program is looked up.
errorutil::Result<std::string> QueryProgram(const std::string& packageManager) {
  if (packageManager == "dpkg")
    return processutil::FindAppPath({"dpkg-query", "/bin/dpkg-query", "/usr/bin/dpkg-query"});
  if (packageManager == "rpm") return processutil::FindAppPath({"rpm", "/bin/rpm", "/usr/bin/rpm"});
  return {"", errorutil::Errorf("finding the query program", "no package manager for {}",
                                errorutil::Quote(packageManager))};
}

// Fills the fields that the answer holds as text; an answer that is no JSON object fails.
errorutil::Error ParsePackageInfo(const std::string& answer, PackageInfo& info) {
  // The last argument makes bad text come back as a discarded value instead of an exception. Two
  // objects in a row are not one JSON text and are discarded too.
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return errorutil::Errorf("decoding the JSON answer", "not one JSON object: {}", errorutil::Quote(answer));
  }
  // A missing or non-string value leaves its field alone: {"version":"1.0","installed_size":12}
  // fills just the version.
  if (auto it = json.find("version"); it != json.end() && it->is_string()) info.version = *it;
  if (auto it = json.find("installed_size"); it != json.end() && it->is_string()) info.installed_size = *it;
  return {};
}

// rpm gives the installed size in bytes; callers read KiB, as dpkg gives it (rounded up, as
// dpkg counts). A size that is not a count is dropped.
std::string BytesToKiB(const std::string& bytes) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
  // from_chars stops at the first character that is no digit, so the end check refuses "12a",
  // which would otherwise read as 12.
  if (bytes.empty() || ec != std::errc{} || end != bytes.data() + bytes.size()) return "";
  // Rounding up after the division avoids the overflow that adding 1023 first could cause. 7738634
  // is 7557 * 1024 + 266 and becomes 7558.
  return std::to_string(value / 1024 + (value % 1024 != 0 ? 1 : 0));
}

}  // namespace

errorutil::Result<std::string> getPackageInfoFromPackageManager(const std::vector<std::string>& args) {
  auto program = QueryProgram(DefaultPackageManager());
  if (program.err) return {"", errorutil::Wrap("getPackageInfoFromPackageManager", program.err)};
  auto out = runCommand(program.value, args);
  if (out.err) return {"", errorutil::Wrap("getPackageInfoFromPackageManager", out.err)};
  return out;
}

PackageInfo GetPackageInfo(const std::string& name) {
  PackageInfo info;
  if (name.empty()) return info;
  if (!IsQueryableName(name)) {
    logger::W("GetPackageInfo: invalid package name {}", errorutil::Quote(name));
    return info;
  }
  const bool rpm = DefaultPackageManager() == "rpm";
  const std::vector<std::string> args = rpm ? std::vector<std::string>{"-qa", "--queryformat", kRpmFormat, name}
                                            : std::vector<std::string>{"-f", kDpkgFormat, "-W", name};
  auto [answer, err] = getPackageInfoFromPackageManager(args);
  // An empty answer is no error: both fields stay empty and nothing is logged for it.
  if (!err && !answer.empty()) err = ParsePackageInfo(answer, info);
  if (err) logger::W("GetPackageInfo: {}", err);
  if (rpm && !info.installed_size.empty()) info.installed_size = BytesToKiB(info.installed_size);
  return info;
}

bool IsAppIDExist(const std::string& name) {
  if (!IsQueryableName(name)) return false;
  if (DefaultPackageManager() == "rpm") {
    auto [answer, err] = getPackageInfoFromPackageManager({"-q", name});
    // The text is checked besides the run's error, so "package nano is not installed" means no
    // even with exit status 0.
    return !err && !answer.empty() && answer.find("not installed") == std::string::npos;
  }
  // The single quotes belong to the argument and come back around the status, so the status is
  // searched for within the answer instead of compared with it.
  auto [answer, err] = getPackageInfoFromPackageManager({"-W", "-f='${Status}\\n'", name});
  return !err && answer.find("install ok installed") != std::string::npos;
}

}  // namespace datainterface
