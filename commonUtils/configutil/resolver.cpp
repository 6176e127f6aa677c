/*
 * Turns an XML path file or a home variable into optional values per slot and merges them into the
 * resolver's slots. Resolve works under the mutex and stops at the first source that reports no
 * error. Merging writes only to empty slots, which is what keeps a resolved directory fixed.
 */
#include "commonUtils/configutil/resolver.h"

#include <cstdlib>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/xmlutil/node.h"
#include "logger/logger.h"

namespace configutil {
namespace {

// Element and sub-folder names, in slot order.
constexpr std::array<std::string_view, kSlotCount> kSlotNames = {
    "home", "ipc", "bin", "data", "config", "share", "logs", "extras", "script"};

size_t Index(Slot slot) { return static_cast<size_t>(slot); }

}  // namespace

errorutil::Result<SlotValues> readAppPathConfig(const std::string& path) {
  constexpr std::string_view kPrefix = "readAppPathConfig";
  SlotValues values;
  xmlutil::Node root;
  if (errorutil::Error err = root.LoadXMLFile(path)) {
    err = errorutil::Wrap(kPrefix, err);
    logger::E("{}", err);
    return {values, err};
  }
  errorutil::Error failure;
  for (const xmlutil::Node& element : root.Nodes) {
    // The loop goes on after an empty element, so the values around it are still returned; a
    // repeated element replaces the earlier one.
    if (element.Content.empty()) failure = errorutil::Errorf(kPrefix, "failed to read app path values");
    for (size_t i = 0; i < kSlotCount; ++i) {
      if (element.XMLName.Local == kSlotNames[i]) values[i] = element.Content;
    }
  }
  return {values, failure};
}

errorutil::Result<SlotValues> readEnvVariable(const std::string& name) {
  const char* value = secure_getenv(name.c_str());
  if (value == nullptr || *value == '\0') {
    return {{}, errorutil::Errorf("readEnvVariable", "failed to find environment variable: {}", name)};
  }
  SlotValues values;
  values[Index(Slot::Home)] = value;
  for (size_t i = 1; i < kSlotCount; ++i) values[i] = errorutil::JoinPath({value, kSlotNames[i]});
  return {values, {}};
}

void Resolver::FillEmptySlots(const SlotValues& values, std::optional<Slot> except) {
  for (size_t i = 0; i < kSlotCount; ++i) {
    if (except && Index(*except) == i) continue;
    if (slots_[i].empty() && values[i]) slots_[i] = *values[i];
  }
}

std::string Resolver::Resolve(Slot slot, const std::string& fallback) {
  std::lock_guard lock(mutex_);
  // This refers into slots_, so the fills below change what is returned.
  std::string& value = slots_[Index(slot)];
  if (!value.empty()) return value;

  const auto fromFile = readAppPathConfig(pathFile_);
  if (!fromFile.err) {
    FillEmptySlots(fromFile.value);
    return value;
  }
  const auto fromEnvironment = readEnvVariable(homeVariable_);
  if (!fromEnvironment.err) {
    FillEmptySlots(fromEnvironment.value);
    return value;
  }
  // What a file with an error did give still goes to the other slots. With an empty bin element, a
  // request for data gets the default, yet config becomes "/c".
  FillEmptySlots(fromFile.value, slot);
  value = fallback;
  return value;
}

}  // namespace configutil
