// The working set and the Sensor table.
#include <algorithm>
#include <array>

#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/settingsstore.h"
#include "datainterface/storedlists.h"
#include "logger/logger.h"
#include "qenDuvoAgent/sensor/handler.h"
#include "qenDuvoAgent/sensor/scripts.h"

namespace sensor {
namespace {

constexpr std::array<std::string_view, 4> kEventTriggers = {"Startup", "Login", "Logout", "NetworkChange"};

// Each call makes a new handle, and both users run Initialize() on it before any Delete or Insert.
std::unique_ptr<databaseutil::IDBHandleFactory> SensorTable() {
  return datainterface::NewTableHandle(databaseutil::DBTable::Sensor);
}

}  // namespace

void definitionHandler::initialize() {
  {
    // The lock ends with this inner block because populateLocalDef() takes the same mutex again;
    // std::mutex is not recursive, so holding it across that call would deadlock.
    const std::lock_guard lock(mutex_);
    def_.clear();
    log_ = {.Message = {}, .Name = kProcessLogName};
  }
  populateLocalDef();
  (void)OpenSensorFolder();  // a failure is found again by the download that needs the folder
}

void definitionHandler::clean() {
  const std::lock_guard lock(mutex_);
  def_.clear();
}

void definitionHandler::populateLocalDef() {
  // The table is read before the lock is taken, so other tasks wait only for the merge into def_
  // and not for the store.
  auto [stored, err] = datainterface::GetSensorDefinitions();
  // A failed read leaves the working set as it was, which after initialize() means empty, and the
  // caller is not told.
  if (err) return;
  const std::lock_guard lock(mutex_);
  for (SensorDef& definition : stored) {
    // Rows without a UUID are skipped, as updateLocalSensor() would refuse to write them back. The
    // key is read from the definition before the assignment moves its contents, and a repeated
    // version id keeps the last row.
    if (!definition.UUID.empty()) def_[definition.Versionuuid] = std::move(definition);
  }
}

errorutil::Error definitionHandler::removeLocalDefinition(const std::string& uuid, const std::string& queryType) {
  constexpr std::string_view kPrefix = "removeLocalDefinition";
  if (uuid.empty()) return {};
  auto table = SensorTable();
  if (auto err = table->Initialize()) {
    AppendLog(err.Text());
    err = errorutil::Wrap(kPrefix, err);
    logger::E("{}", err);
    return err;
  }
  // The row goes first and the script second: if the delete fails, the function returns here and
  // the stored definition still has its file.
  if (auto err = table->Delete(uuid)) {
    err = errorutil::Wrap(kPrefix, err);
    logger::E("{}", err);
    AppendLog("failed to delete sensor " + uuid + " from local cache");
    return err;
  }
  // The path is empty for an unknown query type or a uuid that cannot be a plain file name, so
  // nothing is removed from disk in those cases.
  if (const std::string path = generateFilePath(uuid, queryType); !path.empty()) {
    (void)sysutil::RemoveEntry(path);  // a script left behind is overwritten by the next download
  }
  return {};
}

errorutil::Result<std::vector<std::string>> definitionHandler::getSensorList(std::string_view trigger) {
  const bool event = std::ranges::find(kEventTriggers, trigger) != kEventTriggers.end();
  const bool scheduled = trigger == "Schedule";
  std::vector<std::string> selected;
  const std::lock_guard lock(mutex_);
  // An unknown trigger is an error only while definitions are held; with an empty set it gives an
  // empty list, like a known trigger that matches nothing.
  if (!event && !scheduled) {
    if (def_.empty()) return {};
    auto err = errorutil::Errorf("getSensorList", "unknown trigger type: {}", trigger);
    logger::E("{}", err);
    return {{}, err};
  }
  for (const auto& [versionID, definition] : def_) {
    // An event trigger looks only at Eventtriggers and ignores Triggertype. "Schedule" takes every
    // Triggertype except "Event", so a definition whose type is empty runs on schedule. For
    // "Login", a sensor listing Startup and Login is selected, and one listing only Logout is not.
    const bool runs = event ? std::ranges::find(definition.Eventtriggers, trigger) != definition.Eventtriggers.end()
                            : definition.Triggertype != "Event";
    if (runs) selected.push_back(versionID);
  }
  return {std::move(selected), {}};
}

void definitionHandler::resetSensorInfo(bool clear) {
  // With clear unset the set of ids is empty, so every definition is stored unchanged and its
  // result and log stay pending for a later report.
  const std::vector<std::string> all = clear ? VersionIDs() : std::vector<std::string>();
  resetSensorInfo(std::set<std::string>(all.begin(), all.end()));
}

void definitionHandler::resetSensorInfo(const std::set<std::string>& cleared) {
  std::map<std::string, SensorDef> held;
  {
    const std::lock_guard lock(mutex_);
    // Swapping empties the working set in one step and lets the slow table writes below run
    // without the lock. Later calls to Held() find nothing until definitions are loaded or put
    // again.
    held.swap(def_);
  }
  for (auto& [versionID, definition] : held) {
    if (cleared.contains(versionID)) {
      definition.ExecutionLog = {};
      definition.HasNewResult = false;
    }
    // One failed store is logged and the loop goes on, so the remaining definitions are still
    // written.
    if (auto err = updateLocalSensor(definition)) logger::E("resetSensorInfo: {}", err);
  }
}

// Returns a copy, so a run can work on its definition for minutes without the lock; changes reach
// the working set only through Put() or Adopt().
std::optional<SensorDef> definitionHandler::Held(const std::string& versionID) {
  const std::lock_guard lock(mutex_);
  const auto found = def_.find(versionID);
  if (found == def_.end()) return std::nullopt;
  return found->second;
}

void definitionHandler::Put(const std::string& versionID, SensorDef definition) {
  const std::lock_guard lock(mutex_);
  def_[versionID] = std::move(definition);
}

void definitionHandler::Adopt(const std::string& versionID, SensorDef definition) {
  const std::lock_guard lock(mutex_);
  // The entry under versionID itself is spared and then replaced below. With v1 of a sensor held,
  // adopting v2 of the same UUID drops v1 and leaves v2 alone.
  std::erase_if(def_, [&](const auto& held) { return held.first != versionID && held.second.UUID == definition.UUID; });
  def_[versionID] = std::move(definition);
}

void definitionHandler::AppendLog(std::string_view text) {
  const std::lock_guard lock(mutex_);
  log_.Message += text;
}

SensorLogMessage definitionHandler::Log() {
  const std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> definitionHandler::VersionIDs() {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  ids.reserve(def_.size());
  for (const auto& held : def_) ids.push_back(held.first);
  return ids;
}

size_t definitionHandler::Size() {
  const std::lock_guard lock(mutex_);
  return def_.size();
}

errorutil::Error updateLocalSensor(const SensorDef& definition) {
  constexpr std::string_view kPrefix = "updateLocalSensor";
  // The UUID identifies the row to replace, so a definition without one is refused before the
  // table is touched.
  if (definition.UUID.empty()) return errorutil::Errorf(kPrefix, "empty sensor uuid");
  auto table = SensorTable();
  if (auto err = table->Initialize()) {
    err = errorutil::Wrap(kPrefix, err);
    logger::E("{}", err);
    return err;
  }
  (void)table->Delete(definition.UUID);  // a failure shows in the insert
  if (auto err = table->Insert(definition)) {
    err = errorutil::Wrap(kPrefix, err);
    logger::E("{}, sensor definition: {}", err, definition.Name);
    return err;
  }
  return {};
}

errorutil::Result<std::string> DecodeBase64(std::string_view text) {
  std::string joined(text);
  // Both characters are dropped wherever they stand, so text wrapped with CR LF and text wrapped
  // with LF alone decode alike.
  std::erase_if(joined, [](char c) { return c == '\r' || c == '\n'; });
  return cryptoutil::Base64Decode(joined);
}

std::vector<std::string> getEnvVariableList(const std::vector<databaseutil::ScriptEnvironmentVariables>& entries) {
  std::vector<std::string> environment;
  for (const auto& entry : entries) {
    auto key = DecodeBase64(entry.Key);
    // The value is not decoded once the key has failed; the empty result stands in for it, and the
    // check below then reports the key's error.
    auto value = key.err ? decltype(key){} : DecodeBase64(entry.Value);
    if (auto err = key.err ? key.err : value.err) {
      logger::E("getEnvVariableList: {}", err);  // the decoder's message names a position, not the text
      continue;
    }
    // A key that decodes to MODE and a value that decodes to 1 give "MODE=1". An empty value is
    // kept and gives "MODE=".
    environment.push_back(key.value + "=" + value.value);
  }
  return environment;
}

}  // namespace sensor
