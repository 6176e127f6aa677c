#pragma once
// Puppet installed as a Ruby gem by the tool's puppet command, and the GenericData record
// "Puppet" that marks the gem as the tool's own. The local removal keeps the record across its
// clean of the store, so that a later removal still knows the gem; UninstallPuppetGem removes
// it the way the command does.

#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"

namespace qenduvoutil {

inline constexpr char kPuppetRecord[] = "Puppet";
// The record's text when the puppet command installed the gem.
inline constexpr char kPuppetInstalledByGem[] = "Installed:RubyGem";

// The record's text, from an initialised GenericData handle; "" when absent or unreadable.
std::string ReadPuppetRecord(databaseutil::IDBHandleFactory& genericData);

// Replaces the record with `text`.
errorutil::Error WritePuppetRecord(databaseutil::IDBHandleFactory& genericData, const std::string& text);

// The gem tool: "gem" on the program search path, else "/usr/bin/gem" or "/usr/local/bin/gem".
errorutil::Result<std::string> FindGemPath();

// Runs the program with its arguments to its end, without a time limit, and logs its output.
errorutil::Error executeAction(const std::string& program, const std::vector<std::string>& args);

// Installs Puppet as a gem with `gem`, unless Puppet is found already, and records the gem as
// the tool's own. The value is the line to show the user.
errorutil::Result<std::string> InstallPuppetGem(const std::string& gem, databaseutil::IDBHandleFactory& genericData);

// Removes the Puppet gem with `gem` when the record says the tool installed it; without a
// record nothing is done and the value is empty, else it is the line to show the user. The
// record stays. Errors carry "processPuppetSetup" for a record of another kind.
errorutil::Result<std::string> UninstallPuppetGem(const std::string& gem, databaseutil::IDBHandleFactory& genericData);

// The puppet command's work for the action "install" or "uninstall"; the value is the line
// to show the user (empty: none).
errorutil::Result<std::string> processPuppetSetup(std::string_view action);

}  // namespace qenduvoutil
