/*
 * Drives readConfig with whole documents written to temporary files and compares every setting
 * each time, so a key that changes the wrong field shows up. The first test covers how entries
 * match and build on each other. The second covers failures, where the error must come with the
 * untouched defaults 1, 1, 3 and 30. The context passed along names the document that failed.
 */
#include "datainterface/logconfig.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace datainterface {
namespace {

// The tables fill this by position: {5, 1, 0, 30} means 5 megabytes, one backup, level 0 and 30
// days.
struct Expected {
  int32_t size, keep, level, days;
};

void ExpectConfigs(const Configs& got, const Expected& want, const std::string& context) {
  EXPECT_EQ(got.maxFileSizeMB, want.size) << context;
  EXPECT_EQ(got.filesToKeep, want.keep) << context;
  EXPECT_EQ(got.logLevel, want.level) << context;
  EXPECT_EQ(got.retentionDays, want.days) << context;
  // The folder has no place in Expected because no document can set it.
  EXPECT_EQ(got.logFolder, "") << context;
}

TEST(ReadConfig, WalksTheEntriesForTheProgram) {
  // In the case with two "*" entries the first turns the defaults into size 9, one backup, level 4
  // and 2 days. The second has size 0 and no age, so 9 and 2 stay, while backups become 4 and the
  // level 3: {9, 4, 3, 2}. In the last case the enroll program's own entry has no "configs" but
  // still matches, so the level is 0 and not the special 4.
  const struct {
    std::string document;
    std::string program;
    Expected want;
  } cases[] = {
      // The program's own entry replaces the level, with 0 when it leaves it out: silent.
      {R"({"logConfig":[{"exeName":"*","configs":{"logLevel":2}},
                        {"exeName":"qenDuvoAgent","configs":{"maxFileSizeMB":5}}]})",
       "qenDuvoAgent", {5, 1, 0, 30}},
      {R"({"logConfig":[{"exeName":"*","configs":{"logLevel":2}},
                        {"exeName":"qenDuvoAgent","configs":{"maxFileSizeMB":5}}]})",
       "qenDuvoUtil", {1, 1, 2, 30}},
      // The walk ends at the program's entry: a later "*" does not apply.
      {R"({"logConfig":[{"exeName":"qenDuvoAgent","configs":{"logLevel":4,"filesToKeep":3}},
                        {"exeName":"*","configs":{"logLevel":1,"retentionDays":7}}]})",
       "qenDuvoAgent", {1, 3, 4, 30}},
      // Several "*" entries build on each other; zero leaves size, backups and age alone.
      {R"({"logConfig":[{"exeName":"*","configs":{"maxFileSizeMB":9,"retentionDays":2,"logLevel":4}},
                        {"exeName":"*","configs":{"maxFileSizeMB":0,"filesToKeep":4,"logLevel":3}}]})",
       "qenDuvoUtil", {9, 4, 3, 2}},
      // Names match exactly, keys without regard to case; other keys are ignored.
      {R"({"LOGCONFIG":[{"exename":"QENDUVOAGENT","configs":{"logLevel":1}},
                        {"ExeName":"qenDuvoAgent","Configs":{"LogLevel":4,"MAXFILESIZEMB":2,"extra":"x"}}],
           "comment":"ignored"})",
       "qenDuvoAgent", {2, 1, 4, 30}},
      // Negative numbers pass through unchanged.
      {R"({"logConfig":[{"exeName":"qenDuvoAgent","configs":{"maxFileSizeMB":-1,"logLevel":-2}}]})",
       "qenDuvoAgent", {-1, 1, -2, 30}},
      // The enroll command logs everything unless an entry names it or "*".
      {R"({"logConfig":[{"exeName":"qenDuvoAgent","configs":{"logLevel":1}}]})", "qenDuvoEnroll",
       {1, 1, 4, 30}},
      {R"({"logConfig":[{"exeName":"*","configs":{"logLevel":2}}]})", "qenDuvoEnroll", {1, 1, 2, 30}},
      {R"({"logConfig":[{"exeName":"qenDuvoEnroll"}]})", "qenDuvoEnroll", {1, 1, 0, 30}},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so that no document is left over for the next one.
    qentest::TempDir dir;
    qentest::WriteFile(dir / "LogConfig.json", c.document);
    const auto [configs, err] = readConfig(dir / "LogConfig.json", c.program);
    EXPECT_FALSE(err) << err.Text();
    ExpectConfigs(configs, c.want, c.program + " with " + c.document);
  }
}

TEST(ReadConfig, ReportsEachFailureWithTheDefaults) {
  qentest::TempDir dir;
  const std::string file = dir / "LogConfig.json";
  // The entries named "x" belong to no program that is asked for, yet they fail the whole file,
  // because decoding comes before matching. 2147483648 is one more than an int32_t can hold.
  const struct {
    std::string document;
    std::string error;  // the text after "readConfig: "
  } cases[] = {
      {R"({"logConfig":[]})", "no log configurations found in config file"},
      {R"({"other":1})", "no log configurations found in config file"},
      {"null", "no log configurations found in config file"},
      {R"({"logConfig":[{"exeName":"*","configs":{"logLevel":2.5}}]})",
       R"(decoding JSON: "logLevel" is not a 32-bit whole number)"},
      {R"({"logConfig":[{"exeName":"x","configs":{"filesToKeep":2147483648}}]})",
       R"(decoding JSON: "filesToKeep" is not a 32-bit whole number)"},
      {R"({"logConfig":[{"exeName":"x","configs":{"retentionDays":"7"}}]})",
       R"(decoding JSON: "retentionDays" is not a 32-bit whole number)"},
      {R"({"logConfig":[{"exeName":7}]})", R"(decoding JSON: "exeName" is not a text)"},
      {R"({"logConfig":[{"exeName":"*","configs":[]}]})", R"(decoding JSON: "configs" is not an object)"},
      {R"({"logConfig":["*"]})", R"(decoding JSON: an entry of "logConfig" is not an object)"},
      {R"({"logConfig":{}})", R"(decoding JSON: "logConfig" is not a list)"},
      {"[]", "decoding JSON: the document is not an object"},
  };
  for (const auto& c : cases) {
    qentest::WriteFile(file, c.document);
    // Asks for the enroll program on purpose: level 3 in the expectation shows that its special
    // level 4 is not applied when an error is returned.
    const auto [configs, err] = readConfig(file, "qenDuvoEnroll");
    EXPECT_EQ(err.Text(), "readConfig: " + c.error) << c.document;
    ExpectConfigs(configs, {1, 1, 3, 30}, c.document);
  }

  // The rest of the message is the JSON library's own wording, so only its beginning is compared.
  qentest::WriteFile(file, R"({"logConfig":[)");
  const auto cutShort = readConfig(file, "qenDuvoAgent");
  EXPECT_TRUE(cutShort.err.Text().starts_with("readConfig: decoding JSON: [json.exception.parse_error"))
      << cutShort.err.Text();
  ExpectConfigs(cutShort.value, {1, 1, 3, 30}, "cut short");

  const auto missing = readConfig(dir / "missing.json", "qenDuvoAgent");
  EXPECT_EQ(missing.err.Text(), "readConfig: file " + dir / "missing.json" + " not found");
  ExpectConfigs(missing.value, {1, 1, 3, 30}, "missing");

  // A directory passes the existence check and fails only when it is read, which reaches the read
  // error instead of "not found".
  const auto unreadable = readConfig(dir.Path().string(), "qenDuvoAgent");
  EXPECT_EQ(unreadable.err.Text(), "readConfig: reading file " + dir.Path().string() + ": Is a directory");
  ExpectConfigs(unreadable.value, {1, 1, 3, 30}, "unreadable");
}

}  // namespace
}  // namespace datainterface
