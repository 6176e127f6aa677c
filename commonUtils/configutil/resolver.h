#pragma once
// The directory resolver behind the configutil accessors. A process uses one instance; tests
// make their own.

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "commonUtils/errorutil/error.h"

namespace configutil {

enum class Slot { Home, IPC, Bin, Data, Config, Share, Logs, Extras, Script };
inline constexpr size_t kSlotCount = 9;

// Values for some or all slots, as one source gave them.
using SlotValues = std::array<std::optional<std::string>, kSlotCount>;

class Resolver {
 public:
  explicit Resolver(std::string pathFile = "/etc/qen-duvo.conf", std::string homeVariable = "QENHOME")
      : pathFile_(std::move(pathFile)), homeVariable_(std::move(homeVariable)) {}

  // The slot's directory: once a slot holds a value it keeps it. An empty slot is resolved from
  // the path file; when that fails, from the home variable; when both fail, the slot gets
  // `fallback` and the other slots keep what the path file gave them. A path file that loads but
  // names no such slot leaves it empty, and the next request reads the file again.
  std::string Resolve(Slot slot, const std::string& fallback);

 private:
  void FillEmptySlots(const SlotValues& values, std::optional<Slot> except = std::nullopt);

  const std::string pathFile_;
  const std::string homeVariable_;
  std::mutex mutex_;
  std::array<std::string, kSlotCount> slots_;
};

// Reads the path file: every child of the root element whose name is a slot's gives that slot
// its inner XML unchanged. An element with an empty value yields the error "failed to read app
// path values"; the values read are returned with it.
errorutil::Result<SlotValues> readAppPathConfig(const std::string& path);

// All slots from the home variable: home is its value, the others the value joined with the
// slot's name. Fails when the variable is unset or empty.
errorutil::Result<SlotValues> readEnvVariable(const std::string& name);

}  // namespace configutil
