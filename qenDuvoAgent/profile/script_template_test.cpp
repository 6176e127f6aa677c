/*
 * Checks script rendering from the single placeholder up to the whole configure step. The
 * FillTemplate tests compare text and errors, and run filled scripts in a real bash to see that
 * values stay data. The ExecuteTemplate tests do the same for templates from the shipped table.
 * The Configure tests replace the tool by fakes: one records the order of calls, the other detects
 * two scripts being applied at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commonUtils/processutil/process.h"
#include "qenDuvoAgent/profile/scripts.h"
#include "tests/support/files.h"

namespace profile {
namespace {

// Returns what the script wrote to standard output. A failed run is reported with bash's error
// output but does not stop the calling test, because EXPECT lets it continue.
std::string RunBash(const std::string& script) {
  processutil::Process bash;
  bash.AppPath = "bash";
  bash.Args = {"-c", script};
  auto result = bash.Run();
  EXPECT_FALSE(result.err) << result.err.Text() << result.errOut;
  return result.out;
}

TEST(FillTemplate, ReplacesFieldsInOnePass) {
  // The value of A looks like a placeholder for B, and the shell code in Code like one for A. A
  // second pass over the output would turn them into other text, so the expected string keeps both
  // sets of braces.
  const TemplateData data = {{"A", {"{{.B}}"}}, {"B", {"b"}}, {"Code", {"echo {{.A}}", Insert::Verbatim}}};
  auto [text, err] = FillTemplate("x {{.A}} {{ .B }} {{.Code}} y", data);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(text, "x '{{.B}}' 'b' echo {{.A}} y");
}

TEST(FillTemplate, RefusesBadTemplatesAndValues) {
  // The explicit length 3 keeps the NUL and the b behind it; built from the literal alone, the
  // string would end after the a.
  const TemplateData data = {{"A", {"a"}}, {"Nul", {std::string("a\0b", 3)}}};
  // Offsets count from the start of the template to the opening braces, which is why "a {{.A"
  // reports 2. "{{.}}" fails on its empty name, and "{{if .A}}" because the text in the braces
  // does not begin with a dot.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"a {{.A", "parsing template: unclosed placeholder at offset 2"},
      {"{{A}}", "parsing template: bad placeholder at offset 0"},
      {"{{.}}", "parsing template: bad placeholder at offset 0"},
      {"{{if .A}}", "parsing template: bad placeholder at offset 0"},
      {"{{.Missing}}", "executing template: no field Missing"},
      {"{{.Nul}}", "executing template: field Nul holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto [text, err] = FillTemplate(c.text, data);
    EXPECT_EQ(err.Text(), c.error) << c.text;
    // A failure must not hand back the text gathered before it, such as the "a " in the first
    // case.
    EXPECT_EQ(text, "") << c.text;
  }
}

TEST(FillTemplate, HostileValuesStayDataInBash) {
  qentest::TempDir dir;
  const std::string marker = dir / "ran";
  // Each value would change the command if it reached bash unquoted: by ending the quotes,
  // substituting a command, expanding a variable, starting a new line or vanishing as an empty
  // word. Those that run a command create the marker file.
  const std::vector<std::string> values = {
      "it's",  "say \"hi\"", "$(touch " + marker + ")", "`touch " + marker + "`", "line\nnext; touch " + marker,
      "-n",    "--help",     "$HOME ${PATH} !!",      "",                        "'; touch " + marker + "; '",
  };
  for (const auto& value : values) {
    auto [script, err] = FillTemplate("printf '[%s]' {{.Value}}", {{"Value", {value}}});
    ASSERT_FALSE(err) << err.Text();
    // The brackets make lost or added characters visible at both ends; the empty value must still
    // print "[]".
    EXPECT_EQ(RunBash(script), "[" + value + "]");
  }
  // Checked once after the loop, so a command run by one of the values is caught even if the
  // printed text matched.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The shipped templates keep every quoted field a single word.
TEST(ExecuteTemplate, WiFiInstallKeepsFieldsData) {
  qentest::TempDir dir;
  const std::string marker = dir / "ran";
  // MakeActive tries to close a double-quoted string and start a command. As one quoted word it
  // merely differs from "true", so the script skips the activation and prints nothing beyond
  // "created". SSID is Verbatim because the template already puts it between double quotes.
  const TemplateData data = {{"MakeActive", {"true\"; touch " + marker + "; \""}},
                             {"Command", {"echo created", Insert::Verbatim}},
                             {"NMCLIPath", {"$(touch " + marker + ")"}},
                             {"SSID", {"net", Insert::Verbatim}}};
  auto [script, err] = executeTemplate(payloadType::WiFi, payloadAction::Install, data);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(script.starts_with("#!/bin/bash\n"));
  EXPECT_EQ(RunBash(script), "created\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ExecuteTemplate, CustomConfigurationIsTheManifest) {
  // Both manifests hold single quotes, which must come through unchanged; quoting them would break
  // the text.
  const TemplateData data = {{"InstallManifest", {"package { 'a': }", Insert::Verbatim}},
                             {"RemoveManifest", {"package { 'a': ensure => absent }", Insert::Verbatim}}};
  EXPECT_EQ(executeTemplate(payloadType::CustomConfiguration, payloadAction::Install, data).value, "package { 'a': }");
  EXPECT_EQ(executeTemplate(payloadType::CustomConfiguration, payloadAction::Uninstall, data).value,
            "package { 'a': ensure => absent }");
}

TEST(ExecuteTemplate, Failures) {
  // The table has the types 0 to 2, so 3 is the first value past its end.
  EXPECT_EQ(executeTemplate(static_cast<payloadType>(3), payloadAction::Install, {}).err.Text(),
            "executeTemplate: unknown profile type");
  // The type and action are valid here, so the error comes from the filler and carries both
  // prefixes.
  EXPECT_EQ(executeTemplate(payloadType::WiFi, payloadAction::Uninstall, {}).err.Text(),
            "executeTemplate: executing template: no field Command");
}

// Writes the calls into one list in the order they arrive, so a test can compare sequence and
// arguments together. Dependency calls record just the first name and need a non-empty list, which
// configure ensures by skipping the call for an empty one.
class RecordingTool final : public configurationTool {
 public:
  void AddEventMsg(std::string_view text) override { calls.push_back("event " + std::string(text)); }
  errorutil::Result<int> Apply(std::string_view script, std::string_view name) override {
    calls.push_back("apply " + std::string(name) + " " + std::string(script));
    // A non-zero applyCode is returned along with an error, as the failure test needs both to come
    // back from configure.
    return {applyCode, applyCode == 0 ? errorutil::Error() : errorutil::Error("bash: failed")};
  }
  std::string EventMsg() const override { return {}; }
  errorutil::Error InstallDependencies(const std::vector<std::string>& names) override {
    calls.push_back("install " + names.front());
    return {};
  }
  errorutil::Error UninstallDependencies(const std::vector<std::string>& names) override {
    calls.push_back("uninstall " + names.front());
    return {};
  }
  std::vector<std::string> calls;
  int applyCode = 0;
};

TEST(Configure, RunsDependenciesAroundTheScript) {
  const TemplateData data = {{"InstallManifest", {"i", Insert::Verbatim}}, {"RemoveManifest", {"r", Insert::Verbatim}}};
  RecordingTool install;
  auto installed =
      configure(data, payloadType::CustomConfiguration, payloadAction::Install, "u1", false, {"mod"}, install);
  EXPECT_FALSE(installed.err);
  EXPECT_EQ(install.calls, (std::vector<std::string>{"install mod", "apply u1 i"}));

  RecordingTool remove;
  auto removed = configure(data, payloadType::CustomConfiguration, payloadAction::Uninstall, "u1", true, {"mod"}, remove);
  EXPECT_FALSE(removed.err);
  // An uninstall installs nothing first, and the dependency goes only after the script that may
  // still need it.
  EXPECT_EQ(remove.calls, (std::vector<std::string>{"apply u1 r", "uninstall mod"}));
}

TEST(Configure, ReportsTemplateAndApplyFailures) {
  RecordingTool tool;
  // With no fields the rendering fails, so the tool must see the event and no Apply. The event
  // text lacks the "payload.configure" prefix that the returned error has.
  auto rendered = configure({}, payloadType::CustomConfiguration, payloadAction::Install, "u1", false, {}, tool);
  EXPECT_EQ(rendered.value, 0);
  EXPECT_EQ(rendered.err.Text(), "payload.configure: executeTemplate: executing template: no field InstallManifest");
  EXPECT_EQ(tool.calls,
            (std::vector<std::string>{"event executeTemplate: executing template: no field InstallManifest"}));

  RecordingTool failing;
  failing.applyCode = 1;
  const TemplateData data = {{"RemoveManifest", {"r", Insert::Verbatim}}};
  // Removal is asked for and a dependency is given, yet the failed script must keep "uninstall m"
  // out of the list.
  auto applied = configure(data, payloadType::CustomConfiguration, payloadAction::Uninstall, "u1", true, {"m"}, failing);
  EXPECT_EQ(applied.value, 1);
  EXPECT_EQ(applied.err.Text(), "payload.configure: bash: failed");
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"apply u1 r"}));
}

// Notices a second script applied while one is still running: each Apply waits a short while
// for company.
class OverlapTool final : public configurationTool {
 public:
  // The counter and the flag belong to the test and are shared by the tools of both threads, so
  // they must outlive them.
  explicit OverlapTool(std::atomic<int>& running, std::atomic<bool>& overlapped)
      : running_(running), overlapped_(overlapped) {}
  void AddEventMsg(std::string_view) override {}
  errorutil::Result<int> Apply(std::string_view, std::string_view) override {
    ++running_;
    // Waits at most 20 times 10 ms, and leaves early once a second Apply has raised the counter to
    // 2. Without the wait, two unserialised calls could pass each other unnoticed.
    for (int i = 0; i < 20 && running_ < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Must come before the decrement, while this call still counts itself; 1 means it is alone.
    if (running_ > 1) overlapped_ = true;
    --running_;
    return {0, {}};
  }
  std::string EventMsg() const override { return {}; }
  errorutil::Error InstallDependencies(const std::vector<std::string>&) override { return {}; }
  errorutil::Error UninstallDependencies(const std::vector<std::string>&) override { return {}; }

 private:
  std::atomic<int>& running_;
  std::atomic<bool>& overlapped_;
};

TEST(Configure, AppliesOneScriptAtATime) {
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  const TemplateData data = {{"InstallManifest", {"i", Insert::Verbatim}}};
  std::vector<std::thread> tasks;
  for (int i = 0; i < 2; ++i) {
    tasks.emplace_back([&] {
      // Each thread has its own tool, so nothing but the lock inside configure can keep the
      // scripts apart.
      OverlapTool tool(running, overlapped);
      EXPECT_FALSE(configure(data, payloadType::CustomConfiguration, payloadAction::Install, "u", false, {}, tool).err);
    });
  }
  // The threads use the test's locals by reference, so they must end before the flag is read and
  // the locals go away.
  for (auto& task : tasks) task.join();
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace profile
