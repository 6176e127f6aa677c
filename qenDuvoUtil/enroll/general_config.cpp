/*
 * Loads the installation's configuration from XML into a GenCfgXML and copies it into the database
 * as one row per field. AgentFields and UserFields pair each name with a pointer to its string,
 * and both directions use these tables: ReadSection fills the strings through the pointers,
 * CopyFields reads them back. A name is therefore both the XML element and the database key.
 */
#include "qenDuvoUtil/enroll/general_config.h"

#include <utility>
#include <vector>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/read.h"
#include "commonUtils/xmlutil/node.h"

namespace enroll {
namespace {

using Fields = std::vector<std::pair<const char*, std::string*>>;

// The pointers refer into the caller's struct, so it must outlive the returned table and must not
// be moved meanwhile.
Fields AgentFields(GenCfgAgent& a) {
  return {{"Bundle", &a.Bundle},   {"HTTPRetries", &a.HTTPRetries},
          {"HTTPTimeOutSecond", &a.HTTPTimeOutSecond}, {"Model", &a.Model},
          {"Platform", &a.Platform}, {"RegisterDeviceRetries", &a.RegisterDeviceRetries},
          {"Version", &a.Version}, {"InstalledSize", &a.InstalledSize},
          {"Installer", &a.Installer}};
}

Fields UserFields(GenCfgUserInfo& u) {
  return {{"GroupID", &u.GroupID}, {"RemoveUserOnUninstall", &u.RemoveUserOnUninstall},
          {"UserID", &u.UserID}, {"UserName", &u.UserName}};
}

errorutil::Error ReadSection(const xmlutil::Node& root, std::string_view name, const Fields& fields) {
  auto [section, err] = root.SelectNodeByName(name);
  // A missing section counts as success and leaves its fields empty, just as a missing element
  // below is skipped. Only text that can't be read stops the loop, with the fields before it
  // already set.
  if (err || section == nullptr) return {};
  for (const auto& [field, value] : fields) {
    auto [element, elementErr] = section->SelectNodeByName(field);
    if (elementErr || element == nullptr) continue;
    auto [text, textErr] = element->Text();
    if (textErr) return textErr;
    *value = std::move(text);
  }
  return {};
}

// Stores each field under its name: a new row, or the existing row updated.
errorutil::Error CopyFields(std::string_view prefix, databaseutil::IDBHandleFactory& handle, const Fields& fields) {
  // On a save without errors this runs for the third time on the same handle: once in
  // saveGeneralConfigToDB and once for each of the two sections.
  if (auto err = handle.Initialize()) return errorutil::Wrap(prefix, err);
  for (const auto& [field, value] : fields) {
    // Empty values are written too, so a field missing from the file replaces an earlier value
    // with an empty one.
    const databaseutil::KeyValue row{field, *value};
    // Any insert error leads to the update, not just a duplicate key; the update's error is the
    // one reported.
    if (!handle.Insert(row)) continue;
    if (auto err = handle.Update(row)) return errorutil::Wrap(prefix, err);
  }
  return {};
}

}  // namespace

errorutil::Result<GenCfgXML> ReadGeneralConfig(const std::string& path) {
  constexpr std::string_view kPrefix = "configutil.ReadGeneralConfig";
  GenCfgXML config;
  if (!filesystemutil::Exists(path)) return {config, errorutil::Errorf(kPrefix, "file: {} not found", path)};
  auto [text, readErr] = filesystemutil::ReadWholeFile(path);
  if (readErr) return {config, errorutil::Wrap(kPrefix, readErr)};
  xmlutil::Node root;
  if (auto err = root.LoadXMLString(text)) return {config, errorutil::Wrap(kPrefix, err)};
  errorutil::Error err = ReadSection(root, "agent", AgentFields(config.agent));
  if (!err) err = ReadSection(root, "userInfo", UserFields(config.userInfo));
  // Wrap also receives the empty error of a successful read and has to keep it empty, or callers
  // would see a failure.
  return {config, errorutil::Wrap(kPrefix, err)};
}

errorutil::Error saveGeneralConfigToDB(databaseutil::IDBHandleFactory& handle) {
  constexpr std::string_view kPrefix = "saveGeneralConfigToDB";
  if (auto err = handle.Initialize()) return errorutil::Wrap(kPrefix, err);
  auto [config, err] =
      ReadGeneralConfig(errorutil::JoinPath({configutil::ConfigDirectory(), "GeneralConfig.conf"}));
  if (err) return errorutil::Wrap(kPrefix, err);
  // Nothing is rolled back here: if the user fields fail afterwards, the agent rows stay written.
  if (auto copyErr = CopyFields("addAgentConfigData", handle, AgentFields(config.agent))) {
    return errorutil::Wrap(kPrefix, copyErr);
  }
  return errorutil::Wrap(kPrefix, CopyFields("addUserConfigData", handle, UserFields(config.userInfo)));
}

}  // namespace enroll
