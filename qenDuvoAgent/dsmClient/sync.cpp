// One resource-action sync run: the cache pass, the fetch, the journal, the adapters, the
// samples and the report.
#include <algorithm>

#include "commonUtils/syncutil/task.h"
#include "datainterface/agentsettings.h"
#include "datainterface/endpoints.h"
#include "datainterface/featureflags.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/dsmClient/dsmClient.h"
#include "qenDuvoAgent/dsmClient/gateway.h"
#include "qenDuvoAgent/dsmClient/handler.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace dsmClient {
namespace {

using databaseutil::DSMActionInfo;

constexpr char kAppManagement[] = "AppManagement";

bool AppsEnabled() { return datainterface::IsFeatureEnabled(kAppManagement); }

// "a\nb" of the errors' texts.
errorutil::Error Joined(const std::vector<errorutil::Error>& errors) {
  std::string text;
  for (const auto& err : errors) text += (text.empty() ? "" : "\n") + err.Text();
  return errorutil::Error(std::move(text));
}

}  // namespace

// The type list follows the same flag as Types(), so the server is asked for the types that this
// run has adapters for.
std::string getActionsURL() {
  if (datainterface::GetBeaconServer().empty()) {
    logger::E("getActionsURL: empty actions url");
    return "";
  }
  const std::string types = AppsEnabled() ? "profiles,apps" : "profiles";
  return datainterface::ResourceActionsURL("resource_action,admin_action", types);
}

// The order matters: applying and cleaning both walk this list, so profiles come before apps.
// Actions of a type that is not listed are still journaled, but no adapter gets them.
std::vector<resourceType> ActionsHandler::Types() {
  std::vector<resourceType> types{resourceType::PROFILES};
  if (AppsEnabled()) types.push_back(resourceType::APPS);
  return types;
}

// Finishes and wipes what an earlier run left, then fetches, journals, applies, samples and
// reports the new actions. The journal is written before anything is applied, so a run stopped
// midway leaves rows that the next one can finish. A failed fetch, journal write or report becomes
// the returned error; other failures are logged and the run goes on.
errorutil::Result<bool> ActionsHandler::SyncEntitlement() {
  constexpr std::string_view kPrefix = "SyncEntitlement";
  const logger::Trace trace(kPrefix);
  if (auto err = initialize()) logger::E("SyncEntitlement: {}", err);
  if (auto err = processCachedActions()) logger::W("SyncEntitlement: failed to process cached actions, error {}", err);
  if (auto err = getDifferentialActions()) return {false, errorutil::Wrap(kPrefix, err)};
  if (Actions.empty()) {
    logger::I("SyncEntitlement: empty response received for differential action");
    return {false, {}};
  }
  if (auto err = saveActions()) return {false, errorutil::Wrap(kPrefix, err)};
  bool restart = needsRestart;
  // An error here means that a type's resources could not be fetched. An action that fails while
  // being applied is journaled as a status instead and does not clear `restart`.
  if (auto err = processResourceActions(false)) {
    logger::E("SyncEntitlement: failure occurred while processing resource actions, error {}", err);
    restart = false;
  }
  if (auto err = postResourceSamples()) logger::E("SyncEntitlement: {}", err);
  if (auto err = postActionsStatus()) {
    logger::E("SyncEntitlement: failure while posting action status, error {}", err);
    // Returning before the cleanup keeps the finished rows in the journal, where the next run's
    // cache pass finds and reports them.
    return {restart, err};
  }
  if (auto err = cleanProcessedActionsFromStore()) logger::D("SyncEntitlement: {}", err);
  return {restart, {}};
}

errorutil::Error ActionsHandler::initialize() {
  // Store() has to succeed first, because populateLocalDef dereferences `store` without a check.
  if (auto err = Store().err) return errorutil::Wrap("initialize", err);
  if (auto readErr = populateLocalDef()) logger::D("{}", readErr);
  return {};
}

// Opens the journal on first use and keeps the handle. `store` is set only once Initialize has
// succeeded, so a later call tries again after a failure. The handler keeps ownership of the
// returned pointer.
errorutil::Result<databaseutil::IDBHandleFactory*> ActionsHandler::Store() {
  if (!store) {
    auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::ActionStore);
    if (err) return {nullptr, err};
    if (auto initErr = handle->Initialize()) return {nullptr, initErr};
    store = std::move(handle);
  }
  return {store.get(), {}};
}

errorutil::Error ActionsHandler::populateLocalDef() {
  auto [rows, err] = databaseutil::ReadAllAs<DSMActionInfo>(*store);
  if (err) return errorutil::Wrap("populateLocalDef", err);
  for (const DSMActionInfo& row : rows) {
    // A row with a status was already applied and only waits to be reported. Loading it here would
    // apply it a second time.
    if (row.Status.empty()) Actions.push_back(FromRow(row));
  }
  return {};
}

// Gives leftovers one more attempt: pending actions are applied, the report is sent, and the
// journal is wiped even if that report fails. The report is tried without pending actions too,
// since rows with a status may remain. The returned error covers the applying alone.
errorutil::Error ActionsHandler::processCachedActions() {
  constexpr std::string_view kPrefix = "processCachedActions";
  errorutil::Error result;
  // No fetch has happened yet, so Token is empty and the adapters are told to work from the cache.
  if (!Actions.empty()) result = processResourceActions(true);
  if (auto err = postActionsStatus()) logger::D("processCachedActions: {}", err);
  if (auto err = cleanAllActions()) logger::E("processCachedActions: {}", err);
  return errorutil::Wrap(kPrefix, result);
}

errorutil::Error ActionsHandler::getDifferentialActions() {
  constexpr std::string_view kPrefix = "getDifferentialActions";
  const std::string url = getActionsURL();
  if (url.empty()) return errorutil::Errorf(kPrefix, "empty url");
  const httputil::Response response =
      SendSigned(Method::Get, url, {}, {{"Accept", datainterface::kResourceActionsAccept}});
  if (response.err) {
    logger::E("{}, URL: {}", response.err, url);
    return errorutil::Wrap(kPrefix, response.err);
  }
  if (!datainterface::IsAccepted(datainterface::Exchange::ResourceActions, response.statusCode)) {
    return errorutil::Errorf(kPrefix, "invalid http status code {}: url:{}", response.statusCode, url);
  }
  // Actions is not touched on this path. The caller sees an empty list, and ends the run, because
  // cleanAllActions cleared the cached actions beforehand; otherwise they would be applied again.
  if (response.body.empty()) {
    logger::I("getDifferentialActions: empty response received");
    return {};
  }
  auto [list, err] = ReadActionList(response.body);
  if (err) return errorutil::Wrap(kPrefix, err);
  Token = std::move(list.Token);
  Actions = std::move(list.Actions);
  return {};
}

errorutil::Error ActionsHandler::saveActions() {
  auto [journal, storeErr] = Store();
  if (storeErr) return storeErr;
  errorutil::Error last;
  // The delete makes room for an action the server sends again under the same uuid, and its result
  // is ignored because usually there is no such row. A failed insert does not stop the others, but
  // its error ends the run before anything is applied; rows already written stay pending for the
  // next run.
  for (const ActionEntity& action : Actions) {
    (void)journal->Delete(action.UUID);
    if (auto err = journal->Insert(ToRow(action))) last = err;
  }
  return last;
}

// Works through one type at a time: a fresh adapter fetches what the type's actions need,
// process() applies them, and each outcome is copied into the journal. When a fetch fails, that
// type's actions are marked failed and the next type still gets its turn. The fetch errors are
// joined into the result.
errorutil::Error ActionsHandler::processResourceActions(bool isCache) {
  const logger::Trace trace("ActionsHandler.processResourceActions");
  std::vector<errorutil::Error> failedFetches;
  for (const resourceType type : Types()) {
    const std::string_view name = String(type);
    adapter = makeAdapter(type, Token, isCache);
    std::vector<ActionEntity> selected;
    // The comparison is exact: an action of type "profiles" does not match "PROFILES", so it keeps
    // an empty status and is not reported.
    std::ranges::copy_if(Actions, std::back_inserter(selected),
                         [&](const ActionEntity& action) { return action.ResourceType == name; });
    if (selected.empty()) {
      logger::I("processResourceActions: empty actions for resource {}", name);
      continue;
    }
    if (auto err = adapter->getResource(selected)) {
      if (auto markErr = updateFailures(selected)) logger::E("processResourceActions: {}", markErr);
      failedFetches.push_back(err);
      continue;
    }
    StatusQueue statuses(selected.size());
    // The task captures the adapter and the queue by reference. The next pass replaces `adapter`,
    // so the task must not outlive this one.
    iAdapter& current = *adapter;
    auto [task, spawnErr] =
        syncutil::Spawn("ActionsHandler.process", [&current, &statuses] { current.process(statuses); });
    // The queue holds every outcome, so the adapter runs here when no task can start.
    if (spawnErr) current.process(statuses);
    // The loop ends when Receive yields nothing, so process() has to close the queue after its
    // last outcome.
    while (auto outcome = statuses.Receive()) {
      if (auto err = updateActionStatus(*outcome)) logger::E("processResourceActions: {}", err);
    }
  }
  if (failedFetches.empty()) return {};
  return errorutil::Wrap("processResourceActions", Joined(failedFetches));
}

errorutil::Error ActionsHandler::updateActionStatus(const ActionsStatusInfo& outcome) {
  constexpr std::string_view kPrefix = "updateActionStatus";
  auto [journal, storeErr] = Store();
  if (storeErr) return errorutil::Wrap(kPrefix, storeErr);
  // The journal is keyed by action uuid, and an outcome carries that uuid in `resourceUUID`,
  // despite the field's name.
  auto [record, err] = journal->Read(outcome.resourceUUID);
  if (err) {
    logger::D("updateActionStatus: failed to read resource [{}] info", outcome.resourceUUID);
    return errorutil::Wrap(kPrefix, err);
  }
  auto* row = std::get_if<DSMActionInfo>(&record);
  if (row == nullptr || row->ActionUUID.empty()) {
    return errorutil::Errorf(kPrefix, "failed to read resource uuid {}", outcome.resourceUUID);
  }
  row->Status = outcome.Status;
  // The journaled version wins unless it says nothing. With an adapter version of "7", a row with
  // "0" or "" becomes "7", while a row with "3" keeps "3".
  if (row->Version.empty() || row->Version == "0") row->Version = outcome.version;
  return journal->Update(*row);
}

// Gives every action of a failed fetch a status, without which collectActionStatus would skip it
// and the server would not hear of the failure. One failed update does not stop the rest; the last
// error is returned.
errorutil::Error ActionsHandler::updateFailures(const std::vector<ActionEntity>& actions) {
  auto [journal, storeErr] = Store();
  if (storeErr) return errorutil::Wrap("updateFailures", storeErr);
  errorutil::Error last;
  for (const ActionEntity& action : actions) {
    DSMActionInfo row = ToRow(action);
    row.Status = kFailed;
    if (auto err = journal->Update(row)) {
      last = errorutil::Wrap("updateFailures", err);
      logger::W("{}, update action {}", last, action.UUID);
    }
  }
  return last;
}

// Reads the journal rather than Actions, so outcomes left by an earlier run are reported as well.
// Pending rows are skipped, and just the action uuid and status are filled in.
errorutil::Result<std::vector<ActionsStatusInfo>> ActionsHandler::collectActionStatus() {
  constexpr std::string_view kPrefix = "collectActionStatus";
  auto [journal, storeErr] = Store();
  if (storeErr) return {{}, errorutil::Wrap(kPrefix, storeErr)};
  auto [rows, err] = databaseutil::ReadAllAs<DSMActionInfo>(*journal);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  std::vector<ActionsStatusInfo> outcomes;
  for (const DSMActionInfo& row : rows) {
    if (!row.Status.empty()) outcomes.push_back({.ActionUUID = row.ActionUUID, .Status = row.Status});
  }
  return {std::move(outcomes), {}};
}

errorutil::Error ActionsHandler::postActionsStatus() {
  constexpr std::string_view kPrefix = "postActionsStatus";
  if (datainterface::GetBeaconServer().empty()) return errorutil::Errorf("postActionStatus", "failed to fetch url");
  auto [outcomes, err] = collectActionStatus();
  if (err) return errorutil::Wrap(kPrefix, err);
  if (outcomes.empty()) {
    logger::I("postActionsStatus: no action status to report");
    return {};
  }
  const std::string url = datainterface::ActionOutcomesURL();
  const std::string body = EncodeStatusList(outcomes);
  const httputil::Response response = SendSigned(Method::Patch, url, body);
  if (response.err) {
    logger::E("{}, status: {}, sample: {}", response.err, response.statusCode, body);
    return errorutil::Wrap(kPrefix, response.err);
  }
  if (datainterface::IsAccepted(datainterface::Exchange::ActionOutcomes, response.statusCode)) {
    logger::D("Successfully reported actions status; url: {} :: data: {}", url, body);
    return {};
  }
  auto failure = errorutil::Errorf(kPrefix, "failed to report action status, url: {} status: {} response: {}", url,
                                   response.statusCode, response.body);
  logger::E("{}, sample: {}", failure, body);
  return failure;
}

// Chooses samples by the types among the fetched actions, not by their outcomes, so a type whose
// actions all failed is sampled too.
errorutil::Error ActionsHandler::postResourceSamples() {
  const auto has = [&](std::string_view type) {
    return std::ranges::any_of(Actions, [&](const ActionEntity& action) { return action.ResourceType == type; });
  };
  std::vector<sampler::SampleType> types;
  if (has(String(resourceType::APPS))) {
    // This assignment replaces the whole vector, so it has to come before the profile sample is
    // appended.
    types = {sampler::SampleType::ApplicationListV2, sampler::SampleType::ManagedAppList};
  }
  if (has(String(resourceType::PROFILES))) types.push_back(sampler::SampleType::ProfileList);
  if (types.empty()) return {};
  return sampler::CollectAndTransmitSample(types);
}

// Resets the handler, the adapters' leftovers and the journal before a fetch. An adapter that
// fails to clean is logged and does not keep the journal from being emptied.
errorutil::Error ActionsHandler::cleanAllActions() {
  Actions.clear();
  Token.clear();
  for (const resourceType type : Types()) {
    adapter = makeAdapter(type, "", false);
    if (auto err = adapter->clean()) logger::E("cleanAllActions: {}", err);
  }
  auto [journal, storeErr] = Store();
  if (storeErr) return storeErr;
  return journal->Remove();
}

// Must run only after an accepted report, since it deletes each row that has a status. Rows
// without one stay for the next run's cache pass. If a delete fails, that row is reported again
// then.
errorutil::Error ActionsHandler::cleanProcessedActionsFromStore() {
  constexpr std::string_view kPrefix = "cleanProcessedActionsFromStore";
  auto [journal, storeErr] = Store();
  if (storeErr) return errorutil::Wrap(kPrefix, storeErr);
  auto [rows, err] = databaseutil::ReadAllAs<DSMActionInfo>(*journal);
  if (err) return errorutil::Wrap(kPrefix, err);
  errorutil::Error last;
  for (const DSMActionInfo& row : rows) {
    if (row.Status.empty()) continue;
    if (auto deleteErr = journal->Delete(row.ActionUUID)) last = errorutil::Wrap(kPrefix, deleteErr);
  }
  return last;
}

// Each call uses a new handler, so no actions, token or open journal handle carry over in memory.
// What passes from one run to the next is what was stored.
errorutil::Result<bool> SyncEntitlement() { return ActionsHandler().SyncEntitlement(); }

}  // namespace dsmClient
