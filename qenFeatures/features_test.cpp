/*
 * Pins the built-in table by exact name, default state and size, so adding, renaming or switching
 * off a feature fails here.
 */
#include "qenFeatures/features.h"

#include <gtest/gtest.h>

namespace qenFeatures {
namespace {

TEST(Features, FiveKnownFeaturesAllOnByDefault) {
  for (const char* name : {"RemoteManagement", "SampleCollection", "CustomConfigEnhancement",
                           "DSMDifferentialAction", "AppManagement"}) {
    EXPECT_EQ(Default(name), true) << name;
    EXPECT_TRUE(IsEnabled(name)) << name;
  }
  EXPECT_EQ(All().size(), 5u);
}

TEST(Features, UnknownOrMiscasedNamesAreOff) {
  // Matching neither folds case nor trims: the third name differs from a known one only by its
  // trailing space.
  for (const char* name : {"", "samplecollection", "SampleCollection ", "Unknown"}) {
    EXPECT_EQ(Default(name), std::nullopt) << name;
    EXPECT_FALSE(IsEnabled(name)) << name;
  }
}

}  // namespace
}  // namespace qenFeatures
