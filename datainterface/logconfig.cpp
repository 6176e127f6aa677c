/*
 * Turns a JSON file into the settings one program logs with. InitializeLogging asks ReadLogConfig,
 * which builds the path and leaves the work to readConfig. There DecodeFile decodes the whole
 * document before Apply lays the matching entries over the defaults, so a malformed entry anywhere
 * gives the plain defaults and never half-applied settings. Decoding errors get the "readConfig"
 * prefix where they arise and are passed up unchanged; ReadLogConfig adds its own prefix on top.
 */
#include "datainterface/logconfig.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/read.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "logger/logger.h"

namespace datainterface {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kPrefix = "readConfig";
constexpr std::string_view kEnrollProgram = "qenDuvoEnroll";
constexpr int32_t kEnrollLevel = 4;

struct Entry {
  std::string exeName;
  // The zeros displace the defaults declared in Configs. With those defaults here, Apply could not
  // tell an absent key from a given one, and a later entry would reset earlier settings to 1, 1
  // and 30.
  Configs configs{0, 0, 0, 0, {}};  // 0 where the entry leaves a key out
};

errorutil::Error DecodeError(std::string_view what) {
  return errorutil::Errorf(kPrefix, "decoding JSON: {}", what);
}

using jsonutil::Member;

errorutil::Error ReadNumber(const Json& object, std::string_view key, int32_t& into) {
  const Json* value = Member(object, key);
  // An absent key is no error and leaves the target as it was.
  if (value == nullptr) return {};
  // Unsigned values are compared as uint64_t because converting first could wrap:
  // 18446744073709551615 would become -1 and pass. 2147483647 fits and 2147483648 does not; 2.5 is
  // neither unsigned nor an integer and is refused.
  const bool fits = value->is_number_unsigned()
                        ? value->get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                        : value->is_number_integer() &&
                              value->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                              value->get<int64_t>() <= std::numeric_limits<int32_t>::max();
  if (!fits) return DecodeError(fmt::format("\"{}\" is not a 32-bit whole number", key));
  into = static_cast<int32_t>(value->get<int64_t>());
  return {};
}

errorutil::Result<Entry> DecodeEntry(const Json& json) {
  Entry entry;
  if (!json.is_object()) return {entry, DecodeError("an entry of \"logConfig\" is not an object")};
  if (const Json* name = Member(json, "exeName")) {
    if (!name->is_string()) return {entry, DecodeError("\"exeName\" is not a text")};
    entry.exeName = name->get<std::string>();
  }
  const Json* configs = Member(json, "configs");
  // An entry without "configs" is valid and still counts as a match; its zeros leave size, backups
  // and age alone but set the level to 0.
  if (configs == nullptr) return {entry, {}};
  if (!configs->is_object()) return {entry, DecodeError("\"configs\" is not an object")};
  // The member pointers tie each key to its field. The first bad number ends the loop with the
  // entry partly filled, which does no harm because DecodeFile drops it on error.
  for (const auto& [key, field] : {std::pair{"maxFileSizeMB", &Configs::maxFileSizeMB},
                                   std::pair{"filesToKeep", &Configs::filesToKeep},
                                   std::pair{"logLevel", &Configs::logLevel},
                                   std::pair{"retentionDays", &Configs::retentionDays}}) {
    if (errorutil::Error err = ReadNumber(*configs, key, entry.configs.*field)) return {entry, err};
  }
  return {entry, {}};
}

errorutil::Result<std::vector<Entry>> DecodeFile(const std::string& text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& e) {
    return {{}, DecodeError(e.what())};
  }
  // A document of null and one without "logConfig" give an empty list, not a decoding error;
  // readConfig then reports that there are no configurations.
  if (document.is_null()) return {};
  if (!document.is_object()) return {{}, DecodeError("the document is not an object")};
  const Json* list = Member(document, "logConfig");
  if (list == nullptr) return {};
  if (!list->is_array()) return {{}, DecodeError("\"logConfig\" is not a list")};
  std::vector<Entry> entries;
  for (const Json& item : *list) {
    auto [entry, err] = DecodeEntry(item);
    if (err) return {{}, err};
    entries.push_back(std::move(entry));
  }
  return {entries, {}};
}

void Apply(const Configs& entry, Configs& into) {
  if (entry.maxFileSizeMB != 0) into.maxFileSizeMB = entry.maxFileSizeMB;
  if (entry.filesToKeep != 0) into.filesToKeep = entry.filesToKeep;
  if (entry.retentionDays != 0) into.retentionDays = entry.retentionDays;
  // Copied without a test for zero because 0 is itself a level, "none", and so cannot also mean
  // "not given".
  into.logLevel = entry.logLevel;
}

}  // namespace

errorutil::Result<Configs> readConfig(const std::string& path, const std::string& programName) {
  Configs configs;
  if (!filesystemutil::Exists(path)) return {configs, errorutil::Errorf(kPrefix, "file {} not found", path)};
  const auto [text, readErr] = filesystemutil::ReadWholeFile(path);
  if (readErr) return {configs, errorutil::Wrap(kPrefix, readErr)};
  const auto [entries, decodeErr] = DecodeFile(text);
  if (decodeErr) return {configs, decodeErr};
  if (entries.empty()) return {configs, errorutil::Errorf(kPrefix, "no log configurations found in config file")};

  bool matched = false;
  for (const Entry& entry : entries) {
    if (entry.exeName == "*") {
      Apply(entry.configs, configs);
      matched = true;
    } else if (entry.exeName == programName) {
      Apply(entry.configs, configs);
      matched = true;
      break;
    }
  }
  // Reached only when at least one entry was decoded. With a missing, malformed or empty
  // configuration the enroll program has already returned with the default level 3, not 4. A "*"
  // entry counts as a match, whatever level it sets.
  if (!matched && programName == kEnrollProgram) configs.logLevel = kEnrollLevel;
  return {configs, {}};
}

errorutil::Result<Configs> ReadLogConfig(const std::string& programName) {
  const std::string path = errorutil::JoinPath({configutil::ConfigDirectory(), "LogConfig.json"});
  auto [configs, err] = readConfig(path, programName);
  // Wrap also runs on success, so it has to pass an empty error on as no error.
  return {configs, errorutil::Wrap("datainterface.ReadLogConfig", err)};
}

void InitializeLogging(const std::string& programName) {
  const auto [configs, err] = ReadLogConfig(programName);
  logger::Initialize(programName, configs.maxFileSizeMB, configs.filesToKeep, configs.logLevel,
                     configs.retentionDays, configs.logFolder);
  // Has to wait until the logger is initialized. After a failure the settings are the defaults,
  // whose level 3 lets this E entry through.
  if (err) logger::E("Reading log configuration failed: {}, using default log configurations", err);
}

}  // namespace datainterface
