/*
 * Checks the directory accessors against a configuration file written inside the sandbox, once
 * with a data folder and once without. Each test writes its file before calling an accessor,
 * because the names are built from the configuration in force at the call.
 */
#include "datainterface/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace datainterface {
namespace {

struct SubDirectory {
  // Held as a callable so that the path is built inside the test, not when this table is
  // initialised.
  std::function<std::string()> accessor;
  std::string underData;  // the expected name, relative to the data directory
};

const SubDirectory kSubDirectories[] = {
    {GetCacheDir, "/Cache"},
    {GetProfileCacheDir, "/Cache/Profile"},
    {GetAppsDirectory, "/Cache/Apps"},
    {GetPuppetForgeModuleDir, "/Puppet/modules"},
    {GetPuppetManifestDir, "/Puppet/manifest"},
    {GetPuppetPersistManifestDir, "/Puppet/persist"},
    {GetSensorPath, "/Sensor"},
    {GetDuvoCertsPath, "/Certs"},
    {GetManagedAppMetadataDirectory, "/ManagedApps/Installed"},
};

TEST(Paths, SubDirectoriesOfTheDataDirectory) {
  QEN_REQUIRE_SANDBOX();
  // The configured trailing slash must not show in the results: "/srv/data/" with "/Cache/" has to
  // give "/srv/data/Cache".
  qentest::WriteFile("/etc/qen-duvo.conf", "<paths><data>/srv/data/</data><bin>/b</bin></paths>");
  for (const auto& sub : kSubDirectories) EXPECT_EQ(sub.accessor(), "/srv/data" + sub.underData);
  EXPECT_EQ(GetBinDir(), "/b");
}

TEST(Paths, EmptyDataDirectoryGivesRootedCacheAndRelativeOthers) {
  QEN_REQUIRE_SANDBOX();
  // The file loads but names no data folder, so the data directory resolves to "".
  qentest::WriteFile("/etc/qen-duvo.conf", "<paths><bin>/b</bin></paths>");
  EXPECT_EQ(GetDataDir(), "");
  EXPECT_EQ(GetCacheDir(), "/Cache");
  // Rooted only because it is built on the cache folder; "Profile" has no leading slash of its
  // own.
  EXPECT_EQ(GetProfileCacheDir(), "/Cache/Profile");
  EXPECT_EQ(GetPuppetForgeModuleDir(), "Puppet/modules");
  EXPECT_EQ(GetSensorPath(), "Sensor");
}

}  // namespace
}  // namespace datainterface
