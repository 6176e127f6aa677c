#include "qenDuvoAgent/profile/agent_settings.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "commonUtils/xmlutil/node.h"
#include "qenDuvoAgent/profile/document.h"
#include "datainterface/agentsettings.h"
#include "datainterface/secret.h"
#include "logger/logger.h"

namespace profile {

namespace {

constexpr std::array<std::string_view, 2> kSecretKeys = {"AuthenticationToken", "Beacon.Password"};

// Writes one key, secrets in their encrypted form; an insert replaces a stored value.
errorutil::Error WriteKey(databaseutil::IDBHandleFactory& settings, const SettingsKey& key, std::string_view prefix) {
  std::string value = key.Value;
  if (std::find(kSecretKeys.begin(), kSecretKeys.end(), key.Name) != kSecretKeys.end()) {
    auto [stored, err] = datainterface::ConcealSecret(value);
    if (err) {
      logger::E("{}: {}", prefix, err);
      return err;
    }
    value = std::move(stored);
  }
  return settings.Insert(databaseutil::KeyValue{key.Name, std::move(value)});
}

// What a key held before the document replaced it; nothing when it was absent.
using PriorValue = std::pair<std::string, std::optional<std::string>>;

errorutil::Error Restore(databaseutil::IDBHandleFactory& settings, const std::vector<PriorValue>& prior) {
  errorutil::Error first;
  for (auto it = prior.rbegin(); it != prior.rend(); ++it) {
    const auto& [name, value] = *it;
    errorutil::Error err = value ? settings.Insert(databaseutil::KeyValue{name, *value}) : settings.Delete(name);
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace

errorutil::Result<SKSettings> agentSettingsHandler::parse(std::string_view document) const {
  constexpr std::string_view kPrefix = "agentSettingsHandler.parse";
  xmlutil::Node root;
  if (auto err = root.LoadXMLString(document)) return {{}, errorutil::Wrap(kPrefix, err)};
  if (root.XMLName.Local != "SKSettings") {
    return {{}, errorutil::Errorf(kPrefix, "decoding XML: the root element is not SKSettings")};
  }
  SKSettings settings;
  for (const auto& child : root.Nodes) {
    if (child.XMLName.Local != "key") continue;
    settings.Key.push_back({AttributeValue(child, "name"), AttributeValue(child, "type"), AttributeValue(child, "value")});
  }
  return {std::move(settings), {}};
}

bool agentSettingsHandler::isUpgrade(databaseutil::IDBHandleFactory& profiles) const {
  if (profiles.Initialize()) return false;
  return !profiles.Read(datainterface::GetAgentSettingsID()).err;
}

errorutil::Result<bool> agentSettingsHandler::install(std::string_view document,
                                                      databaseutil::IDBHandleFactory& settings) const {
  constexpr std::string_view kPrefix = "agentSettingsHandler.install";
  auto [doc, parseErr] = parse(document);
  if (parseErr) return {false, errorutil::Wrap(kPrefix, parseErr)};

  std::vector<PriorValue> prior;
  for (const auto& key : doc.Key) {
    const bool seen = std::any_of(prior.begin(), prior.end(), [&](const PriorValue& p) { return p.first == key.Name; });
    if (!seen) {
      auto [old, readErr] = databaseutil::ReadAs<std::string>(settings, key.Name);
      prior.emplace_back(key.Name, readErr ? std::nullopt : std::optional<std::string>(std::move(old)));
    }
    if (auto err = WriteKey(settings, key, kPrefix)) {
      if (auto restoreErr = Restore(settings, prior)) logger::E("{}: {}", kPrefix, restoreErr);
      return {false, errorutil::Errorf(kPrefix, "key: {}, {}", key.Name, err)};
    }
  }
  return {true, {}};
}

errorutil::Result<bool> agentSettingsHandler::upgrade(std::string_view document,
                                                      databaseutil::IDBHandleFactory& settings) const {
  constexpr std::string_view kPrefix = "agentSettingsHandler.upgrade";
  auto [doc, parseErr] = parse(document);
  if (parseErr) return {false, errorutil::Wrap(kPrefix, parseErr)};

  errorutil::Error first;
  for (const auto& key : doc.Key) {
    if (auto err = WriteKey(settings, key, kPrefix); err && !first) {
      first = errorutil::Errorf(kPrefix, "key:{}, {}", key.Name, err);
    }
  }
  logger::I("Successfully Upgraded Agent Settings");
  return {true, first};
}

errorutil::Error agentSettingsHandler::save(databaseutil::IDBHandleFactory& profiles) const {
  databaseutil::ProfileInfo row;
  row.ID = datainterface::GetAgentSettingsID();
  row.Name = "AgentSettings";
  row.Version = 1;
  row.AllowRemoval = true;
  row.UUID = datainterface::GetAgentSettingsUUID();
  const errorutil::Error err = isUpgrade(profiles) ? profiles.Update(row) : profiles.Insert(row);
  return errorutil::Wrap("agentSettingsHandler.save", err);
}

}  // namespace profile
