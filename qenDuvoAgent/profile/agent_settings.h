#pragma once
// The settings document: the agent's settings from the server, one "key" element each, written
// into the AgentSettings table and recorded as the settings profile's row.

#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"

namespace profile {

struct SettingsKey {
  std::string Name;
  std::string Type;  // read, not used
  std::string Value;
};

struct SKSettings {
  std::vector<SettingsKey> Key;  // document order
};

class agentSettingsHandler {
 public:
  // The root element must be "SKSettings". Errors never quote the document.
  errorutil::Result<SKSettings> parse(std::string_view document) const;
  // True when the settings profile's row is stored.
  bool isUpgrade(databaseutil::IDBHandleFactory& profiles) const;
  // Writes every key; after a failed key every value this install replaced is put back (and
  // a key that was absent is removed), so settings stored before stay. The value is true when
  // every key was written.
  errorutil::Result<bool> install(std::string_view document, databaseutil::IDBHandleFactory& settings) const;
  // Writes every key, whatever failed before it; the error is the first failed key's. The
  // value is true once the document parsed.
  errorutil::Result<bool> upgrade(std::string_view document, databaseutil::IDBHandleFactory& settings) const;
  // Inserts or updates the settings profile's row.
  errorutil::Error save(databaseutil::IDBHandleFactory& profiles) const;
};

}  // namespace profile
