/*
 * Applies one profile document to the device and keeps the profile and payload tables in step with
 * it. Process opens the profile table and parses the document once; the root name then sends it
 * either to the agent-settings handler or to load and process, which pick install, upgrade or
 * removal. ProcessJSON opens the same two tables and hands over to processJSON. Failing payloads
 * add lines to eventMsg, which are published as one device event at the end. The tables must be
 * open before any step that reads or writes rows; openStores does that for callers that skip
 * Process.
 */
#include "qenDuvoAgent/profile/profile.h"

#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoAgent/profile/agent_settings.h"

namespace profile {

namespace {

// Initialize runs only on a handle that was really made. A failure of either step gives a null
// handle together with the error, so callers check the error before they move the handle.
errorutil::Result<std::unique_ptr<databaseutil::IDBHandleFactory>> OpenTable(databaseutil::DBTable table) {
  auto [handle, err] = databaseutil::NewDBHandle(table);
  if (!err) err = handle->Initialize();
  if (err) return {nullptr, err};
  return {std::move(handle), {}};
}

}  // namespace

// Both log lines frame the call on every path, because the early returns all sit inside
// processDocument.
errorutil::Result<bool> Profile::Process(std::string_view document, Action action) {
  logger::I("profile.Process ++");
  auto result = processDocument(document, action);
  logger::I("profile.Process --");
  return result;
}

errorutil::Error Profile::ProcessJSON() {
  constexpr std::string_view kPrefix = "profile.Process";
  auto [profiles, storeErr] = OpenTable(databaseutil::DBTable::Profile);
  if (storeErr) return errorutil::Errorf(kPrefix, "profile store: {}", storeErr);
  store = std::move(profiles);
  // A fresh payload handle drops whatever an earlier step left in it, so the table has to be moved
  // in after this line.
  payloadHandle = payload{};
  auto [payloads, payloadErr] = OpenTable(databaseutil::DBTable::ProfilePayload);
  if (payloadErr) return errorutil::Errorf(kPrefix, "payload store: {}", payloadErr);
  payloadHandle.store = std::move(payloads);
  return processJSON();
}

errorutil::Result<bool> Profile::processDocument(std::string_view document, Action action) {
  constexpr std::string_view kPrefix = "profile.Process";
  auto [profiles, storeErr] = OpenTable(databaseutil::DBTable::Profile);
  if (storeErr) return {false, errorutil::Errorf(kPrefix, "profile store: {}", storeErr)};
  store = std::move(profiles);

  // The document is never logged: it may carry Wi-Fi keys and certificate passwords.
  xmlutil::Node root;
  // A parse error is not returned here. It travels on to load, so it reaches the caller with the
  // "process: profile.load" prefix.
  const errorutil::Error loadErr = root.LoadXMLString(document);
  if (loadErr) logger::E("isAgentSettings: {}", loadErr);
  // A document that does not parse never counts as settings; it takes the profile path, where load
  // refuses it.
  isAgentSettings = !loadErr && root.XMLName.Local == "SKSettings";

  if (isAgentSettings) {
    auto [settings, auxErr] = OpenTable(databaseutil::DBTable::AgentSettings);
    if (auxErr) return {false, errorutil::Errorf(kPrefix, "aux store: {}", auxErr)};
    // The settings values go to their own table, while the profile table opened above tells
    // whether this is an upgrade.
    payloadHandle.auxStore = std::move(settings);
    auto [restart, err] = processAgentSettings(document);
    if (err) return {restart, errorutil::Wrap(kPrefix, errorutil::Wrap("process", err))};
    logger::I("profile.process: Agent Settings profile processed successfully");
    return {restart, {}};
  }

  // From here on the document is a profile, and no payload may see state from before this call.
  payloadHandle = payload{};
  auto [payloads, payloadErr] = OpenTable(databaseutil::DBTable::ProfilePayload);
  if (payloadErr) return {false, errorutil::Errorf(kPrefix, "payload store: {}", payloadErr)};
  payloadHandle.store = std::move(payloads);
  return {false, errorutil::Wrap(kPrefix, process(root, loadErr, action))};
}

// Opens only what is still missing, so it keeps handles that Process has already set and can be
// called repeatedly.
errorutil::Error Profile::openStores() {
  if (!store) {
    auto [profiles, err] = OpenTable(databaseutil::DBTable::Profile);
    if (err) return errorutil::Errorf("openStores", "profile store: {}", err);
    store = std::move(profiles);
  }
  if (!payloadHandle.store) {
    auto [payloads, err] = OpenTable(databaseutil::DBTable::ProfilePayload);
    if (err) return errorutil::Errorf("openStores", "payload store: {}", err);
    payloadHandle.store = std::move(payloads);
  }
  return {};
}

errorutil::Result<bool> Profile::processAgentSettings(std::string_view document) {
  const agentSettingsHandler handler;
  auto [restart, err] = handler.isUpgrade(*store) ? handler.upgrade(document, *payloadHandle.auxStore)
                                                  : handler.install(document, *payloadHandle.auxStore);
  // The settings are recorded in the profile table only once they were applied. A failed save
  // counts as a failed install, yet the restart request is still passed on.
  if (!err) {
    if (auto saveErr = handler.save(*store)) {
      logger::E("handler.Save: {}", saveErr);
      err = saveErr;
    }
  }
  if (err) {
    publishEventLog(kEventInstallFailed, profileXML.Name, "agent settings: " + err.Text());
    return {restart, errorutil::Wrap("processAgentSettings", err)};
  }
  return {restart, {}};
}

errorutil::Error Profile::load(const xmlutil::Node& root, const errorutil::Error& loadErr) {
  constexpr std::string_view kPrefix = "profile.load";
  logger::Trace trace(kPrefix);
  if (loadErr) return errorutil::Wrap(kPrefix, loadErr);
  profileXML = ReadProfileDocument(root);
  // Every row is stored and looked up by this ID, so a document without one is refused before
  // anything changes.
  if (profileXML.ID.empty()) return errorutil::Errorf(kPrefix, "not a profile xml");
  // The order matters for both install and upgrade: certificates go in before the payloads that
  // may need them.
  sortPayloads(profileXML.Characteristics);
  return {};
}

errorutil::Error Profile::process(const xmlutil::Node& root, const errorutil::Error& loadErr, Action action) {
  constexpr std::string_view kPrefix = "profile.process";
  logger::Trace trace(kPrefix);
  if (auto err = load(root, loadErr)) return errorutil::Wrap("process", err);
  logger::I("profile.process: Profile Name: {}, action: {}", profileXML.Name, static_cast<int32_t>(action));

  errorutil::Error err;
  switch (action) {
    case Action::Remove:
      // Only the ID and name of the document are used; what to undo comes from the stored rows.
      // Failures are published or logged, and the removal itself reports success.
      removeInstalled();
      return {};
    case Action::Install:
      // Install is also the request for an upgrade: a stored ID leads to the else branch.
      // Action::Upgrade itself is refused below for XML.
      if (determineAction(profileXML.ID) == Action::Install) {
        err = install();
        if (!err) {
          if (auto saveErr = save(false)) logger::E("profile.process: {}", saveErr);
        }
      } else {
        err = upgrade();
        if (!err) {
          if (auto updateErr = update(false)) logger::E("profile.process: {}", updateErr);
        } else if (databaseutil::GetProfilePayloadList(*payloadHandle.store, profileXML.ID).err) {
          // The rollback left no payload (or none was stored): the profile goes too. A failure
          // that left payloads installed keeps the row, so they stay reachable.
          if (auto removeErr = remove(profileXML.ID)) logger::E("profile.process: {}", removeErr);
        }
      }
      break;
    default:
      return errorutil::Errorf(kPrefix, "invalid action type");
  }
  if (err) {
    // No event goes out when no payload left a line, as when an upgrade is refused before any
    // payload ran.
    publishEventLog(kEventInstallFailed, profileXML.Name, eventMsg);
    return errorutil::Wrap(kPrefix, err);
  }
  // Reached only after a successful install or upgrade. A failure here is logged and leaves the
  // profile installed.
  if (auto cleanErr = removeCertPassword(profileXML.ID)) logger::E("profile.process: {}", cleanErr);
  return {};
}

Action Profile::determineAction(const std::string& profileID) {
  // Any read error counts as not stored, not just a missing row.
  if (store->Read(profileID).err) return Action::Install;
  logger::I("profile already installed, upgrade");
  return Action::Upgrade;
}

void Profile::removeInstalled() {
  if (auto err = uninstall(profileXML.ID, false)) {
    // The returned error is used only when no payload has described its own failure, which avoids
    // saying it twice.
    if (eventMsg.empty()) addMsg(err.Text());
    publishEventLog(kEventRemoveFailed, profileXML.Name, eventMsg);
  }
  // The row goes even when a payload could not be undone.
  if (auto err = remove(profileXML.ID)) logger::E("profile.process: {}", err);
}

void Profile::publishEventLog(int32_t code, std::string_view name, std::string_view text) const {
  if (text.empty()) return;
  if (auto err = core::PublishEventLog(code, fmt::format("{}: {}", name, text))) {
    logger::E("publishEventLog: {}", err);
  }
}

// Each message ends in a line break, so two failures give one event text of two lines.
void Profile::addMsg(std::string_view text) {
  if (text.empty()) return;
  eventMsg += text;
  eventMsg += '\n';
}

}  // namespace profile
