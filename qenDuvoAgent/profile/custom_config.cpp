/*
 * Applies a custom configuration through a Puppet driver and later undoes it from what its stored
 * row kept. load or loadFields fills the handler's text fields through one table; install applies
 * the manifest and may keep a copy on disk, and save packs the modules and the uninstall manifest
 * into the row. uninstall works from that row, not from the loaded fields, so save must have run
 * before it and remove, which deletes the row, must come after it. payloadUUID ties these steps
 * together and has to be set first, by load or setupHandler.
 */
#include "qenDuvoAgent/profile/custom_config.h"

#include <nlohmann/json.hpp>

#include <array>

#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/featureflags.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/profile/payload_fields.h"
#include "qenDuvoAgent/profile/scripts.h"
#include "qenDuvoAgent/puppet/puppet.h"

namespace profile {
namespace {

// load, loadFields and fieldKeys share this table, so a new field needs a row here and a larger
// array size. "ConfigDependencies" is the one key whose member has another name, Dependencies.
constexpr std::array<PayloadField<customConfigHandler>, 7> kFields = {{
    {"PayloadType", "", &customConfigHandler::PayloadType},
    {"DependencySelected", "DependencySelected", &customConfigHandler::DependencySelected},
    {"EnforceManifest", "EnforceManifest", &customConfigHandler::EnforceManifest},
    {"Name", "Name", &customConfigHandler::Name},
    {"InstallManifest", "InstallManifest", &customConfigHandler::InstallManifest},
    {"ConfigDependencies", "ConfigDependencies", &customConfigHandler::Dependencies},
    {"RemoveManifest", "RemoveManifest", &customConfigHandler::RemoveManifest},
}};
constexpr auto kFieldKeys = FieldKeys(kFields);

// Reading "EnforceManifest" from XML, storing the uninstall manifest and applying anything at
// removal depend on it.
bool EnhancementEnabled() { return datainterface::IsFeatureEnabled("CustomConfigEnhancement"); }

// Drops the parse error: ParseBool returns false along with it, so "yes" or an empty text counts
// as false.
bool IsTrue(std::string_view text) { return ParseBool(text).value; }

// What a payload's row keeps: the modules in effect at install and the uninstall manifest.
struct customConfigVarData {
  std::vector<std::string> Dependencies;
  std::string UninstallManifest;
};

// Base64 of the JSON object; empty members are left out.
std::string EncodeVarData(const customConfigVarData& data) {
  // With nothing to keep the object stays {} and is still encoded, as "e30=", because
  // DecodeVarData refuses a row that holds no JSON object.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (!data.Dependencies.empty()) object["Dependencies"] = data.Dependencies;
  if (!data.UninstallManifest.empty()) object["UninstallManifest"] = data.UninstallManifest;
  return cryptoutil::Base64Encode(jsonutil::Encode(object));
}

// The stored text is never quoted: it holds the manifests.
errorutil::Result<customConfigVarData> DecodeVarData(std::string_view text) {
  auto [decoded, err] = cryptoutil::Base64Decode(text);
  if (err) return {{}, errorutil::Errorf("decoding base64", "{}", err)};
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, which the
  // is_object test below rejects together with lists and plain values.
  const auto object = nlohmann::json::parse(decoded, nullptr, false);
  const auto invalid = [](std::string_view why) {
    return errorutil::Result<customConfigVarData>{{}, errorutil::Errorf("decoding JSON", "{}", why)};
  };
  if (!object.is_object()) return invalid("not an object");
  customConfigVarData data;
  // An absent or null member leaves its default, which matches EncodeVarData leaving empty ones
  // out.
  if (const auto it = object.find("Dependencies"); it != object.end() && !it->is_null()) {
    if (!it->is_array()) return invalid("Dependencies is not a list");
    for (const auto& name : *it) {
      if (!name.is_string()) return invalid("a dependency is not text");
      data.Dependencies.push_back(name.get<std::string>());
    }
  }
  if (const auto it = object.find("UninstallManifest"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) return invalid("UninstallManifest is not text");
    data.UninstallManifest = it->get<std::string>();
  }
  return {std::move(data), {}};
}

// Removes the payload's kept manifest; a missing one is an error too, for the log.
errorutil::Error RemoveKeptManifest(std::string_view payloadUUID) {
  auto [path, err] = KeptManifestPath(payloadUUID);
  if (err) return err;
  if (!filesystemutil::Exists(path)) return errorutil::Errorf("removing the kept manifest", "{}: no such file", path);
  return sysutil::RemoveEntry(path);
}

}  // namespace

errorutil::Result<std::string> KeptManifestPath(std::string_view payloadUUID) {
  // Has to come before the join: "../x" would otherwise lead out of the folder.
  if (!sysutil::IsEntryName(payloadUUID)) {
    return {{}, errorutil::Errorf("kept manifest", "invalid payload uuid: {}", payloadUUID)};
  }
  return {errorutil::JoinPath({datainterface::GetPuppetPersistManifestDir(), std::string(payloadUUID) + ".pp"}), {}};
}

std::span<const std::string_view> customConfigHandler::fieldKeys() const { return kFieldKeys; }

// Unlike load, sets no payloadUUID and does not clear EnforceManifest when the flag is off.
void customConfigHandler::loadFields(const PayloadFields& fields) { LoadValues(*this, kFields, fields); }

void customConfigHandler::load(const Characteristic& payload) {
  payloadUUID = payload.UUID;
  LoadParms(*this, kFields, payload.Parms);
  if (!EnhancementEnabled()) EnforceManifest.clear();  // an XML payload's is read only with the flag on
}

// Enough for uninstall and remove, which find the row by this id; uninstall then takes the modules
// and the uninstall manifest from it.
void customConfigHandler::setupHandler(std::string_view uuid) { payloadUUID = uuid; }

std::vector<std::string> customConfigHandler::getDependencies() const {
  std::vector<std::string> modules;
  // Without the test for empty text the code below would return one empty name.
  if (!IsTrue(DependencySelected) || Dependencies.empty()) return modules;
  size_t start = 0;
  // "acme-ntp  acme-ssh" has blanks at 8 and 9: the first ends "acme-ntp", the second ends an
  // empty name that starts at 9, and the rest starts at 10.
  for (size_t blank; (blank = Dependencies.find(' ', start)) != std::string::npos; start = blank + 1) {
    modules.push_back(Dependencies.substr(start, blank - start));
  }
  modules.push_back(Dependencies.substr(start));
  return modules;
}

errorutil::Result<int> customConfigHandler::configureManifest(payloadAction action, bool removeModules,
                                                              const std::vector<std::string>& modules,
                                                              configurationTool& tool) const {
  // Both manifests are passed for either action. The returned number is puppet's exit status,
  // which the callers judge; an error is reported apart from it.
  const TemplateData data = {{"InstallManifest", {InstallManifest, Insert::Verbatim}},
                             {"RemoveManifest", {RemoveManifest, Insert::Verbatim}}};
  return configure(data, payloadType::CustomConfiguration, action, payloadUUID, removeModules, modules, tool);
}

errorutil::Error customConfigHandler::install(databaseutil::IDBHandleFactory&, configurationTool& tool) {
  constexpr std::string_view kPrefix = "customConfigHandler.install";
  const logger::Trace trace(kPrefix);
  auto [code, err] = configureManifest(payloadAction::Install, false, getDependencies(), tool);
  if (err) return errorutil::Wrap(kPrefix, err);
  // Puppet's detailed exit codes use 2 for a successful run that changed something, so 2 counts as
  // success like 0.
  if (code != 0 && code != 2) return errorutil::Errorf(kPrefix, "got exit status: {}", code);
  if (IsTrue(EnforceManifest)) {
    // The manifest is already applied here, so a failure to keep it is logged and the install
    // still succeeds.
    if (auto keepErr = preserveManifest()) logger::E("customConfigHandler.install: {}", keepErr);
  }
  return {};
}

errorutil::Error customConfigHandler::preserveManifest() const {
  auto [path, err] = KeptManifestPath(payloadUUID);
  if (!err) err = filesystemutil::WriteFile(path, InstallManifest).err;
  return errorutil::Wrap("preserveManifest", err);
}

errorutil::Error customConfigHandler::save(std::string_view profileID, databaseutil::IDBHandleFactory& store) {
  // Fixes the flag's effect at save time: a manifest left out while it is off is not there for
  // uninstall when the flag is turned on later.
  const customConfigVarData data{getDependencies(), EnhancementEnabled() ? RemoveManifest : std::string()};
  const databaseutil::PayloadInfo row{payloadUUID, std::string(profileID), std::string(kCustomConfigPayloadType),
                                      EncodeVarData(data)};
  return errorutil::Wrap("customConfigHandler.save", store.Insert(row));
}

errorutil::Error customConfigHandler::uninstall(bool force, databaseutil::IDBHandleFactory& store,
                                                configurationTool& tool) {
  constexpr std::string_view kPrefix = "customConfigHandler.uninstall";
  const logger::Trace trace(kPrefix);
  // Reading and decoding come before any change, so a missing or unreadable row leaves the kept
  // manifest and the modules alone.
  auto [row, readErr] = databaseutil::ReadAs<databaseutil::PayloadInfo>(store, payloadUUID);
  if (readErr) return errorutil::Wrap(kPrefix, readErr);
  auto [stored, decodeErr] = DecodeVarData(row.VarData);
  if (decodeErr) return errorutil::Wrap(kPrefix, decodeErr);

  // Payloads that were not enforced come through here too, so a missing file is logged and the
  // removal goes on. The copy goes before the uninstall manifest runs and stays gone if that
  // fails.
  if (auto err = RemoveKeptManifest(payloadUUID)) logger::E("customConfigHandler.uninstall: {}", err);

  // Stands before the flag test, so a forced removal takes the modules away even with the flag
  // off. Unforced, an empty manifest goes on to configureManifest.
  if (stored.UninstallManifest.empty() && force) {
    return errorutil::Wrap(kPrefix, tool.UninstallDependencies(stored.Dependencies));
  }
  if (!EnhancementEnabled()) {
    logger::I("Custom Config Enhancement features are disabled");
    return {};
  }
  // configureManifest reads the member, which setupHandler leaves unfilled; the stored text also
  // replaces one that was loaded.
  RemoveManifest = stored.UninstallManifest;
  auto [code, err] = configureManifest(payloadAction::Uninstall, force, stored.Dependencies, tool);
  if (err) return errorutil::Wrap(kPrefix, err);
  if (code != 0 && code != 2) return errorutil::Errorf(kPrefix, "got exit status: {}", code);
  return {};
}

errorutil::Error customConfigHandler::remove(databaseutil::IDBHandleFactory& store) {
  return errorutil::Wrap("customConfigHandler.remove", store.Delete(payloadUUID));
}

}  // namespace profile
