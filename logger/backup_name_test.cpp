/*
 * Pins the backup name format in both directions: one fixed time must give an exact name, that
 * name must give the time back, and near misses must give nothing.
 */
#include "logger/backup_name.h"

#include <gtest/gtest.h>

namespace logger {
namespace {

constexpr int64_t kMarch5th = 1709647331123;  // 2024-03-05 14:02:11.123 UTC

TEST(BackupNames, NameTheBackupAfterTheProgramAndTheUtcTime) {
  const BackupNames names("/var/log/qen-duvo/qenDuvoAgent.log");
  EXPECT_EQ(names.Folder(), "/var/log/qen-duvo/");
  EXPECT_EQ(names.For(kMarch5th), "qenDuvoAgent-2024-03-05T14-02-11.123.log");
  EXPECT_EQ(names.For(kMarch5th - 123), "qenDuvoAgent-2024-03-05T14-02-11.000.log");
  // Without a dot or a slash, the extension is empty and the folder is the current one.
  EXPECT_EQ(BackupNames("app").For(kMarch5th), "app-2024-03-05T14-02-11.123");
  EXPECT_EQ(BackupNames("app").Folder(), "./");
}

TEST(BackupNames, RecogniseOnlyThisLogsCanonicalBackupNames) {
  const BackupNames names("/logs/qenDuvoAgent.log");
  EXPECT_EQ(names.TimeOf("qenDuvoAgent-2024-03-05T14-02-11.123.log"), kMarch5th);
  // The name with colons and the one for 30 February have digits in the right places, so only the
  // comparison with the rebuilt name rejects them.
  const char* others[] = {
      "qenDuvoAgent.log",
      "qenDuvoUtil-2024-03-05T14-02-11.123.log",
      "qenDuvoAgent-2024-03-05T14-02-11.123.log.gz",
      "qenDuvoAgent-2024-03-05T14-02-11.123.txt",
      "qenDuvoAgent-2024-03-05T14:02:11.123.log",
      "qenDuvoAgent-2024-13-05T14-02-11.123.log",
      "qenDuvoAgent-2024-02-30T14-02-11.123.log",
      "qenDuvoAgent-2024-03-05T14-02-11.12x.log",
      "qenDuvoAgent-2024-03-05T14-02-11.log",
      "xqenDuvoAgent-2024-03-05T14-02-11.123.log",
  };
  for (const char* name : others) EXPECT_EQ(names.TimeOf(name), std::nullopt) << name;
}

}  // namespace
}  // namespace logger
