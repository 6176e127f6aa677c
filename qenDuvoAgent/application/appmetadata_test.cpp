/*
 * Exercises the record codec through its public functions only. One test sends a full server
 * record through decode, encode and decode again and expects equality; the other runs short lists
 * through a table of expected counts and failures.
 */
#include "qenDuvoAgent/application/appmetadata.h"

#include <gtest/gtest.h>

namespace application {
namespace {

// "App_Identifier" and "ACTION" differ in case from the written keys, and "unknown" matches no
// field. The dependency lists z before a, so a tree that sorts its keys would be noticed.
constexpr std::string_view kServerRecord = R"({
  "app": {
    "App_Identifier": "a1b2", "app_source_type": "Internal", "dependencies": [{"z": 1, "a": 2}],
    "deployment_configuration": {"extended_properties": {"RemoveOnUnenroll": true, "DesiredStateManagement": true}},
    "distribution_contents": [{"digests": [{"algorithm": "SHA256", "value": "AB"}], "file_type": "LinuxDeb",
      "name": "tool.deb", "size": 2048, "sources": [{"BlobId": "7", "Url": "https://srv/blob/7", "type": "Blob"}]}],
    "internal_version": "3", "name": "Tool", "package_identifier": "tool", "file_hash": "ABCD",
    "version": "1.2", "version_identifier": "v12", "unknown": 5
  },
  "status": {"code": "PENDING", "reason": ""},
  "ACTION": "INSTALL"
})";

TEST(AppMetaData, DecodesTheServerRecordWithoutRegardToLetterCaseAndWritesItBackUnderItsKeys) {
  auto [record, err] = DecodeAppMetaData(kServerRecord);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(record.App.AppIdentifier, "a1b2");
  EXPECT_EQ(record.ActionType, "INSTALL");
  EXPECT_TRUE(record.App.Deployment.Extended.DesiredStateMgmt);
  ASSERT_EQ(record.App.DistributionContents.size(), 1u);
  EXPECT_EQ(record.App.DistributionContents[0].Size, 2048);
  EXPECT_EQ(record.App.DistributionContents[0].Sources[0].URL, "https://srv/blob/7");

  // Both unserialised fields contain "never", so a single search of the text covers the two.
  record.App.parsedPackageID = "never-written";
  record.appPath = "/never/written";
  const std::string text = EncodeAppMetaData(record);
  EXPECT_EQ(text.find("never"), std::string::npos);
  EXPECT_NE(text.find(R"("dependencies":[{"z":1,"a":2}])"), std::string::npos) << text;
  auto [again, againErr] = DecodeAppMetaData(text);
  ASSERT_FALSE(againErr) << againErr.Text();
  // Equality compares these fields too, and decoding leaves them empty, so they are cleared first.
  record.App.parsedPackageID.clear();
  record.appPath.clear();
  EXPECT_EQ(again, record);
}

TEST(AppMetaData, ListsAndMemberKinds) {
  struct Case {
    std::string_view text;
    size_t records;
    bool fails;
  };
  // An object without "app" and one with a null "app" both count as records, whereas {} at the top
  // level fails because a list is expected. Failing rows expect zero records, as an error comes
  // with an empty list.
  const Case cases[] = {
      {"null", 0, false},
      {"[]", 0, false},
      {R"([{"action":"REMOVE"},{"app":null}])", 2, false},
      {"", 0, true},
      {"{}", 0, true},
      {R"([{"app":{"name":5}}])", 0, true},
      {R"([{"app":{"distribution_contents":[{"size":"big"}]}}])", 0, true},
      {R"([{"app":{"deployment_configuration":{"extended_properties":{"RemoveOnUnenroll":"yes"}}}}])", 0, true},
  };
  for (const Case& c : cases) {
    auto [list, err] = DecodeAppMetaDataList(c.text);
    EXPECT_EQ(bool(err), c.fails) << c.text;
    EXPECT_EQ(list.size(), c.records) << c.text;
    if (err) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(err.Text().rfind("decoding the JSON: ", 0), 0u) << err.Text();
    }
  }
}

}  // namespace
}  // namespace application
