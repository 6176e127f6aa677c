#pragma once
// The built-in feature table: every feature the programs know, with its default state.
// Per-device overrides live in the store's FeatureFlag table (datainterface::IsFeatureEnabled).

#include <optional>
#include <span>
#include <string_view>

namespace qenFeatures {

struct Feature {
  std::string_view name;
  bool enabledByDefault;
};

// Every known feature, in a fixed order.
std::span<const Feature> All();

// The default state of a known feature; no value for a name outside the table (exact,
// case-sensitive match).
std::optional<bool> Default(std::string_view name);

// True for a known feature that is on by default.
bool IsEnabled(std::string_view name);

}  // namespace qenFeatures
