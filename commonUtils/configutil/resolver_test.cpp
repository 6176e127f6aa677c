/*
 * Checks the order of path file, home variable and default, first on separate resolvers and then
 * through the public accessors. The tests that use the real path file and QENHOME run in the
 * sandbox and set both through Arrange before resolving. Each table case starts with a new
 * resolver, whereas the accessors share one for the life of the process, so their results depend
 * on earlier calls.
 */
#include "commonUtils/configutil/resolver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "commonUtils/configutil/configutil.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace configutil {
namespace {

constexpr char kPathFile[] = "/etc/qen-duvo.conf";
constexpr char kDefaultHome[] = "/opt/obrinth/qen-duvo";

struct Request {
  Slot slot;
  std::string expected;
};

struct Case {
  const char* name;
  std::optional<std::string> pathFile;
  std::optional<std::string> home;
  std::vector<Request> requests;  // in this order, on one resolver
};

// Mirrors the defaults the accessors pass, since Resolve takes its fallback from the caller.
// Script has no accessor, hence the empty text.
std::string Fallback(Slot slot) {
  switch (slot) {
    case Slot::Home:
    case Slot::IPC: return kDefaultHome;
    case Slot::Logs: return "/var/log/qen-duvo";
    case Slot::Extras: return "/var/opt/obrinth/qen-duvo";
    case Slot::Bin: return "/opt/obrinth/qen-duvo/bin";
    case Slot::Data: return "/opt/obrinth/qen-duvo/data";
    case Slot::Config: return "/opt/obrinth/qen-duvo/config";
    case Slot::Share: return "/opt/obrinth/qen-duvo/share";
    case Slot::Script: return "";
  }
  return "";
}

// Removes the old path file and unsets the variable when none is given, so that nothing from an
// earlier case remains. An empty `home` differs from nullopt: the variable is set, but
// readEnvVariable refuses it like a missing one.
void Arrange(const std::optional<std::string>& pathFile, const std::optional<std::string>& home) {
  unlink(kPathFile);
  if (pathFile) qentest::WriteFile(kPathFile, *pathFile);
  if (home) {
    setenv("QENHOME", home->c_str(), 1);
  } else {
    unsetenv("QENHOME");
  }
}

TEST(Resolver, SourcesAndFallbacks) {
  QEN_REQUIRE_SANDBOX();
  // The empty bin makes reading report an error while data and config are still returned. Without
  // a home variable, requesting data yields its default and stores "/c" for config in the same
  // step; bin stays empty and gets its own default when requested.
  const std::string emptyBin = "<c><bin></bin><data>/d</data><config>/c</config></c>";
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt,
       {{Slot::Home, kDefaultHome}, {Slot::IPC, kDefaultHome}, {Slot::Data, Fallback(Slot::Data)},
        {Slot::Logs, "/var/log/qen-duvo"}, {Slot::Extras, "/var/opt/obrinth/qen-duvo"},
        {Slot::Bin, Fallback(Slot::Bin)}, {Slot::Config, Fallback(Slot::Config)},
        {Slot::Share, Fallback(Slot::Share)}}},
      {"empty home variable", std::nullopt, "", {{Slot::Data, Fallback(Slot::Data)}}},
      {"home variable", std::nullopt, "/srv/q/",
       {{Slot::Home, "/srv/q/"}, {Slot::IPC, "/srv/q/ipc"}, {Slot::Data, "/srv/q/data"},
        {Slot::Logs, "/srv/q/logs"}, {Slot::Extras, "/srv/q/extras"}}},
      {"path file beats home variable", "<x><data>/d</data><logs>/l</logs></x>", "/srv/q",
       {{Slot::Data, "/d"}, {Slot::Logs, "/l"}, {Slot::Home, ""}, {Slot::Bin, ""}}},
      {"empty element, no home variable", emptyBin, std::nullopt,
       {{Slot::Data, Fallback(Slot::Data)}, {Slot::Config, "/c"}, {Slot::Bin, Fallback(Slot::Bin)}}},
      {"empty element, home variable", emptyBin, "/srv/q",
       {{Slot::Data, "/srv/q/data"}, {Slot::Bin, "/srv/q/bin"}, {Slot::Config, "/srv/q/config"}}},
      {"broken file", "<x><data>/d</data>", std::nullopt, {{Slot::Data, Fallback(Slot::Data)}}},
      {"broken file, home variable", "<x><data>", "/srv/q", {{Slot::Data, "/srv/q/data"}}},
      {"kept verbatim", "<x><data> /d\n</data><bin>/a&amp;b</bin><Config>/C</Config></x>", std::nullopt,
       {{Slot::Data, " /d\n"}, {Slot::Bin, "/a&amp;b"}, {Slot::Config, ""}}},
      {"non-UTF-8 file", "<?xml version='1.0' encoding='ISO-8859-1'?><x><data>/d</data></x>",
       std::nullopt, {{Slot::Data, Fallback(Slot::Data)}}},
  };
  for (const Case& c : cases) {
    Arrange(c.pathFile, c.home);
    Resolver resolver;
    for (const Request& request : c.requests) {
      EXPECT_EQ(resolver.Resolve(request.slot, Fallback(request.slot)), request.expected)
          << c.name << ", slot " << static_cast<int>(request.slot);
    }
  }
}

TEST(Resolver, ResolvedSlotsNeverChangeAndMissingOnesAreReadAgain) {
  QEN_REQUIRE_SANDBOX();
  Arrange("<x><data>/d</data></x>", std::nullopt);
  Resolver resolver;
  EXPECT_EQ(resolver.Resolve(Slot::Data, Fallback(Slot::Data)), "/d");
  // The file loads without error but names no home, so the result is empty and the default is not
  // used.
  EXPECT_EQ(resolver.Resolve(Slot::Home, kDefaultHome), "");

  // The file now names home and another data folder: home is read again, data stays.
  Arrange("<x><data>/e</data><home>/h</home></x>", "/srv/q");
  EXPECT_EQ(resolver.Resolve(Slot::Home, kDefaultHome), "/h");
  EXPECT_EQ(resolver.Resolve(Slot::Data, Fallback(Slot::Data)), "/d");

  // The file is gone and the home variable fills the empty slots only.
  Arrange(std::nullopt, "/srv/q");
  // Bin is still empty, so this request reaches the home variable and fills every other empty slot
  // as well. That is why share resolves at the end, when both sources are gone.
  EXPECT_EQ(resolver.Resolve(Slot::Bin, Fallback(Slot::Bin)), "/srv/q/bin");
  EXPECT_EQ(resolver.Resolve(Slot::Data, Fallback(Slot::Data)), "/d");
  EXPECT_EQ(resolver.Resolve(Slot::Home, kDefaultHome), "/h");

  // Neither source works any more: slots already resolved keep their values.
  Arrange(std::nullopt, std::nullopt);
  EXPECT_EQ(resolver.Resolve(Slot::Data, Fallback(Slot::Data)), "/d");
  EXPECT_EQ(resolver.Resolve(Slot::Bin, Fallback(Slot::Bin)), "/srv/q/bin");
  EXPECT_EQ(resolver.Resolve(Slot::Share, Fallback(Slot::Share)), "/srv/q/share");
}

// Expects the shared resolver's slots to be empty at the start: an accessor called earlier in the
// same process could have fixed other values.
TEST(Accessors, UseTheRealPathFile) {
  QEN_REQUIRE_SANDBOX();
  Arrange("<paths><data>/srv/data</data><ipc>/run/q</ipc></paths>", std::nullopt);
  EXPECT_EQ(DataDirectory(), "/srv/data");
  EXPECT_EQ(IPCDirectory(), "/run/q");
  EXPECT_EQ(LogDirectory(), "");
  // Logs stayed empty while the file loaded without naming it. With the file gone and QENHOME
  // unset, the same call reaches the default.
  unlink(kPathFile);
  EXPECT_EQ(LogDirectory(), "/var/log/qen-duvo");
  EXPECT_EQ(ExtrasDirectory(), "/var/opt/obrinth/qen-duvo");
  EXPECT_EQ(HomeDirectory(), kDefaultHome);
  EXPECT_EQ(ShareDirectory(), "/opt/obrinth/qen-duvo/share");
}

// Reads from a temporary directory instead of the real path, so it needs no sandbox.
TEST(ReadAppPathConfig, ReportsEmptyValuesAndLoadFailures) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "paths.xml", "<x><data></data><bin>/b</bin><bin>/b2</bin></x>");
  const auto read = readAppPathConfig(dir / "paths.xml");
  EXPECT_EQ(read.err.Text(), "readAppPathConfig: failed to read app path values");
  // The later bin wins, and the empty data element before it did not stop the reading.
  EXPECT_EQ(read.value[static_cast<size_t>(Slot::Bin)], "/b2");
  // An empty element gives a present but empty text, not nullopt.
  EXPECT_EQ(read.value[static_cast<size_t>(Slot::Data)], "");

  EXPECT_EQ(readAppPathConfig(dir / "none.xml").err.Text(),
            "readAppPathConfig: xmlutil.LoadXMLFile: file: " + (dir / "none.xml") + " does not exist");
  EXPECT_EQ(readEnvVariable("QEN_TEST_UNSET_VARIABLE").err.Text(),
            "readEnvVariable: failed to find environment variable: QEN_TEST_UNSET_VARIABLE");
}

}  // namespace
}  // namespace configutil
