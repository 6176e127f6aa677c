// Keeping the device's sensors in step with the server's assignment list.
#include <algorithm>
#include <tuple>

#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/syncutil/pool.h"
#include "datainterface/endpoints.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/sensor/handler.h"
#include "qenDuvoAgent/sensor/scripts.h"

namespace sensor {
namespace {

// A signed GET of a sensor document; no waiting for the network.
httputil::Response Fetch(const std::string& url) {
  httputil::RequestHandler request;
  request.RawURL = url;
  request.ContentType = "application/json";
  request.EnableHMAC = true;
  return request.Get();
}

}  // namespace

// Keeps two outcomes apart that must not be mixed up. An error means the assignment is unknown,
// and an empty list without an error means that nothing is assigned. An accepted answer without a
// body counts as the second, and processMetaData reacts to such a list by removing the local
// sensors.
errorutil::Result<std::vector<MetaData>> getMetaData() {
  constexpr std::string_view kPrefix = "getMetaData";
  const logger::Trace trace(kPrefix);
  const std::string url = datainterface::SensorAssignmentsURL();
  if (url.empty()) return {{}, errorutil::Errorf(kPrefix, "failed to fetch server url")};
  const httputil::Response response = Fetch(url);
  if (response.err) {
    logger::E("{}, status {}", response.err, response.statusCode);
    return {{}, errorutil::Wrap(kPrefix, response.err)};
  }
  // A refused or failed request carries no list: it must never empty the device's set.
  if (!datainterface::IsAccepted(datainterface::Exchange::SensorAssignments, response.statusCode)) {
    auto err = errorutil::Errorf(kPrefix, "failed to fetch the sensor list, status: {}", response.statusCode);
    logger::E("{}", err);
    return {{}, err};
  }
  if (response.body.empty()) {
    logger::I("getMetData: empty metadata response received");
    return {};
  }
  logger::D("url: {} metadata: {} status: {}", url, response.body, response.statusCode);
  auto [assigned, err] = ReadMetaData(response.body);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  // The move is spelled out because a name inside a braced return would be copied.
  return {std::move(assigned), {}};
}

// Takes one link from the request to a script on disk. The checks on the path, the script and its
// encoding come before WriteScript, so a definition that fails one of them writes no file. The
// result is not in the database yet; StoreFetched sees to that.
errorutil::Result<SensorDef> getDefinition(std::string_view href) {
  constexpr std::string_view kPrefix = "getDefinition";
  const logger::Trace trace(kPrefix);
  const std::string url = datainterface::SensorDefinitionURL(href);
  if (url.empty()) return {{}, errorutil::Errorf(kPrefix, "failed to fetch server url")};
  const httputil::Response response = Fetch(url);
  if (response.err) {
    logger::E("{}, url: {}, status: {}", response.err, url, response.statusCode);
    return {{}, errorutil::Wrap(kPrefix, response.err)};
  }
  if (!datainterface::IsAccepted(datainterface::Exchange::SensorDefinition, response.statusCode)) {
    return {{}, errorutil::Errorf(kPrefix, "failed to fetch the definition, status: {}", response.statusCode)};
  }
  // Unlike in getMetaData, an empty body is an error here: there is no definition to store, and
  // getNewDefinition has to move on to its next link.
  if (response.body.empty()) {
    logger::I("getDefinition: empty response received. no changes in the sensor data");
    return {{}, errorutil::Errorf(kPrefix, "empty response received")};
  }
  auto [definition, readErr] = ReadDefinition(response.body);
  if (readErr) return {{}, errorutil::Wrap(kPrefix, readErr)};
  // Empty when the UUID or the query type is refused, for instance for the UUID "a/b".
  const std::string path = generateFilePath(definition.UUID, definition.QueryType);
  if (path.empty()) return {{}, errorutil::Errorf(kPrefix, "failed to generate file path")};
  if (definition.ScriptData.empty()) return {{}, errorutil::Errorf(kPrefix, "empty sensor script data")};
  auto [script, decodeErr] = DecodeBase64(definition.ScriptData);
  if (decodeErr) {
    auto err = errorutil::Errorf(kPrefix, "decoding the script: {}", decodeErr);
    logger::I("{}", err);
    return {{}, err};
  }
  if (auto err = WriteScript(path, script)) return {{}, errorutil::Wrap(kPrefix, err)};
  definition.ScriptData.clear();  // on disk now; the row never keeps it
  definition.ScriptPath = path;
  return {std::move(definition), {}};
}

// Compares the assignment with def_, removes what is no longer assigned and returns what still has
// to be fetched. With v1 and v2 held and v2 and v3 assigned, v1 is removed and v3 returned. A
// sensor whose version id changed therefore goes through both: a removal and a fetch.
errorutil::Result<std::vector<MetaData>> definitionHandler::processMetaData(const std::vector<MetaData>& assigned) {
  // Holds copies, not references into def_, because the removals below run after the lock is
  // released.
  std::vector<std::tuple<std::string, std::string, std::string>> leaving;  // version id, uuid, query type
  std::vector<MetaData> fresh;
  {
    const std::lock_guard lock(mutex_);
    if (!assigned.empty() && def_.empty()) return {assigned, {}};
    for (const auto& [versionID, definition] : def_) {
      const bool stays = std::ranges::any_of(
          assigned, [&](const MetaData& entry) { return entry.Versionuuid == definition.Versionuuid; });
      if (!stays) leaving.emplace_back(versionID, definition.UUID, definition.QueryType);
    }
  }
  // Every removal ends before a fetch starts: two versions of a sensor share its row and file.
  for (const auto& [versionID, uuid, queryType] : leaving) {
    // A failure is logged and the loop goes on, so one sensor that cannot be removed does not hold
    // up the others.
    if (auto err = removeLocalDefinition(uuid, queryType)) logger::E("processMetaData: {}", err);
    const std::lock_guard lock(mutex_);
    def_.erase(versionID);
  }
  if (assigned.empty()) {
    if (!leaving.empty()) {
      logger::I("processMetaData: metadata is empty, no sensor assigned, deleted the local sensors");
    }
    return {};
  }
  const std::lock_guard lock(mutex_);
  std::ranges::copy_if(assigned, std::back_inserter(fresh),
                       [&](const MetaData& entry) { return !def_.contains(entry.Versionuuid); });
  return {std::move(fresh), {}};
}

errorutil::Error definitionHandler::fetchDefinition(const std::vector<MetaData>& assigned) {
  const logger::Trace trace("definitionHandler.fetchDefinition");
  const std::vector<MetaData> fresh = processMetaData(assigned).value;
  if (fresh.empty()) {
    logger::I("fetchDefinition: no new sensor definition available");
    return {};
  }
  syncutil::TaskPool fetches("getNewDefinition", kFetchWorkers);
  for (const MetaData& entry : fresh) {
    // The entry is captured by value, so the task does not depend on the loop variable.
    fetches.Submit([this, entry] { getNewDefinition(entry); });
  }
  fetches.Wait();
  return {};
}

// Tries the links in order and stops at the first that yields a definition, even if storing it
// then fails. Each failed link overwrites the outcome, and a later success clears it: with a bad
// link before a good one, AppendLog notes the bad one but no error is logged at the end.
void definitionHandler::getNewDefinition(const MetaData& entry) {
  errorutil::Error outcome;
  if (entry.Links.empty()) {
    outcome = errorutil::Error("empty links in metadata " + entry.Versionuuid);
    AppendLog(outcome.Text());
  }
  for (const Link& link : entry.Links) {
    auto [definition, err] = getDefinition(link.Href);
    if (err) {
      AppendLog("failed to fetch definition " + entry.Versionuuid + " link " + link.Href);
      outcome = err;
      continue;
    }
    // The definition's own values win; the assignment entry fills the gaps. A "Schedule" sensor
    // takes no event triggers from it.
    if (definition.Versionuuid.empty()) definition.Versionuuid = entry.Versionuuid;
    if (definition.Triggertype.empty()) definition.Triggertype = entry.Triggertype;
    if (definition.Triggertype != "Schedule" && definition.Eventtriggers.empty()) {
      definition.Eventtriggers = entry.Eventtriggers;
    }
    outcome = StoreFetched(entry.Versionuuid, std::move(definition));
    break;
  }
  if (outcome) logger::E("getNewDefinition: {}", outcome);
}

// The definition goes to Adopt after its row was updated, so one that could not be stored is not
// adopted.
errorutil::Error definitionHandler::StoreFetched(const std::string& versionID, SensorDef definition) {
  // ReadDefinition ignores an execution log sent by the server, so the name is set here, before
  // the row is written.
  definition.ExecutionLog.Name = definition.Name;
  if (auto err = updateLocalSensor(definition)) {
    AppendLog("failed to update local sensor info " + definition.Name + err.Text());
    return err;
  }
  Adopt(versionID, std::move(definition));
  return {};
}

}  // namespace sensor
