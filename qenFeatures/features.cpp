#include "qenFeatures/features.h"

#include <algorithm>
#include <array>

namespace qenFeatures {
namespace {

constexpr std::array kFeatures{
    Feature{"RemoteManagement", true},         // remote-support bit of the capability sample
    Feature{"SampleCollection", true},         // sample upload
    Feature{"CustomConfigEnhancement", true},  // custom-configuration payloads and their jobs
    Feature{"DSMDifferentialAction", true},    // differential resource actions
    Feature{"AppManagement", true},            // managed applications
};

}  // namespace

std::span<const Feature> All() { return kFeatures; }

std::optional<bool> Default(std::string_view name) {
  const auto found = std::ranges::find(kFeatures, name, &Feature::name);
  if (found == kFeatures.end()) return std::nullopt;
  return found->enabledByDefault;
}

bool IsEnabled(std::string_view name) { return Default(name).value_or(false); }

}  // namespace qenFeatures
