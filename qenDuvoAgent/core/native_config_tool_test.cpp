/*
 * Runs real bash scripts through the tool and checks what they can observe, then checks the texts
 * left behind by failures. The scripts write their findings into a temporary folder, which the
 * test reads after Apply has waited for them.
 */
#include <gtest/gtest.h>

#include <string>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/core/native_config_tool.h"
#include "tests/support/files.h"

namespace {

// The script inspects its own surroundings: $$ is the bash process, so its cmdline shows the
// arguments any local user could see, while /proc/self is the readlink command and shows what a
// child inherits.
TEST(NativeConfigToolApply, KeepsTheScriptOffTheCommandLineAndOutOfItsCommands) {
  qentest::TempDir dir;
  // A secret as payload scripts carry one; the trailing here-document without a final line
  // break runs as it would from `bash -c`.
  const std::string script =
      "psk='Wi-Fi-Secret-7781'\n"
      "tr '\\0' ' ' </proc/$$/cmdline >'" + dir / "cmdline" + "'\n"
      "readlink /proc/self/fd/3 >'" + dir / "fd3" + "' || echo closed >'" + dir / "fd3" + "'\n"
      "readlink /proc/self/fd/0 >'" + dir / "stdin" + "'\n"
      "cat >'" + dir / "heredoc" + "' <<EOF\n$psk\nEOF";
  core::NativeConfigTool tool;
  const auto [status, err] = tool.Apply(script, "payload-uuid");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tool.EventMsg(), "");

  const std::string cmdline = qentest::ReadFile(dir / "cmdline");
  EXPECT_NE(cmdline.find("bash"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("Wi-Fi-Secret"), std::string::npos) << cmdline;
  // readlink fails when descriptor 3 is absent, and the fallback then writes "closed".
  EXPECT_EQ(qentest::ReadFile(dir / "fd3"), "closed\n") << "the script's descriptor reached its commands";
  EXPECT_EQ(qentest::ReadFile(dir / "stdin"), "/dev/null\n");
  EXPECT_EQ(qentest::ReadFile(dir / "heredoc"), "Wi-Fi-Secret-7781\n");
}

// One tool is reused so that each failure must displace the text before it, starting with
// "earlier". Exit status 3 comes back as value 1, and "kept-out", written to standard output,
// appears in neither text.
TEST(NativeConfigToolApply, FailuresReplaceTheEventText) {
  core::NativeConfigTool tool;
  tool.AddEventMsg("earlier");
  auto failed = tool.Apply("echo kept-out\necho 'no such interface' >&2\nexit 3\n", "");
  EXPECT_EQ(failed.value, 1);
  EXPECT_EQ(tool.EventMsg(), "bash: no such interface\n");
  EXPECT_EQ(failed.err.Text(),
            "nativeConfigTool.Apply: error: exit status 3, error output: no such interface\n");

  auto empty = tool.Apply("", "");
  EXPECT_EQ(empty.value, 1);
  EXPECT_TRUE(empty.err.Is(errorutil::ErrEmptyArguments));
  EXPECT_EQ(empty.err.Text(), "nativeConfigTool.Apply: empty arguments");
  EXPECT_EQ(tool.EventMsg(), "empty arguments");

  const errorutil::Error detached = tool.ApplyDetach("");
  EXPECT_EQ(detached.Text(), "ApplyDetach: empty arguments");
}

}  // namespace
