/*
 * Drives the steps of deviceCommand that can be tested without a server: composing the fetch body,
 * reading the response headers and parsing the response body. One record is reused from command to
 * command, so the tests look at what a step keeps, replaces or clears. The headers give a first
 * type and uuid, the body may override them, and the next request reports the uuid with the
 * status.
 */
#include <gtest/gtest.h>

#include <string>

#include "qenDuvoAgent/commandprocessor/command.h"

namespace commandprocessor {
namespace {

TEST(ComposeRequest, FoldsThePendingOutcomeInOnce) {
  deviceCommand command;
  EXPECT_EQ(command.composeRequest("DEV-0A1B"), R"({"deviceid":"DEV-0A1B"})");
  command.uuid = "u1";
  command.status = kFailed;
  EXPECT_EQ(command.composeRequest("DEV-0A1B"), R"({"deviceid":"DEV-0A1B", "uuid":"u1", "status":2})");
  EXPECT_EQ(command.uuid, "");
  // Without a uuid the status is left out as well, although it is still kFailed.
  EXPECT_EQ(command.composeRequest("DEV-0A1B"), R"({"deviceid":"DEV-0A1B"})");

  // Ids from outside stay one JSON string each.
  command.uuid = R"(x", "status":1, "y":")";
  // The status is still 2 from above, since composing a request leaves it alone. The quotes in the
  // uuid come out escaped, so its own "status":1 stays text inside one string.
  EXPECT_EQ(command.composeRequest(R"(a"b\)"),
            R"({"deviceid":"a\"b\\", "uuid":"x\", \"status\":1, \"y\":\"", "status":2})");
}

TEST(ClassifyResponseHeader, ReadsTypeUuidAndJobID) {
  struct Case {
    httputil::Headers headers;
    int type;
    const char* uuid;
    int64_t jobID;
    int content;
  };
  // A null argument leaves the header out, while "" sends it empty. The names differ in letter
  // case because the lookup must ignore it.
  const auto fields = [](const char* type, const char* uuid, const char* job) {
    httputil::Headers headers;
    if (type != nullptr) headers.Add("X-SK-Command-Type", type);
    if (uuid != nullptr) headers.Add("x-sk-command-uuid", uuid);
    if (job != nullptr) headers.Add("X-Sk-Command-JobId", job);
    return headers;
  };
  // A job id above 0 marks the body as a file; 0, a negative, unreadable or absent one marks it as
  // JSON. An unreadable type becomes 0. An empty or absent uuid header leaves the uuid that was
  // there, shown by the preset "kept".
  const Case cases[] = {
      {fields("7", "u1", "5"), 7, "u1", 5, kContentFile},
      {fields("7", "u1", "0"), 7, "u1", 0, kContentJSON},
      {fields("7", "u1", "-3"), 7, "u1", -3, kContentJSON},
      {fields("7", "u1", "five"), 7, "u1", 0, kContentJSON},
      {fields("7", "", "9223372036854775807"), 7, "kept", 9223372036854775807, kContentFile},
      {fields("seven", "u1", nullptr), 0, "u1", 0, kContentJSON},
      {fields(nullptr, nullptr, nullptr), 0, "kept", 0, kContentJSON},
  };
  for (const Case& c : cases) {
    deviceCommand command;
    command.uuid = "kept";
    command.classifyResponseHeader(c.headers);
    EXPECT_EQ(command.type, c.type);
    EXPECT_EQ(command.uuid, c.uuid);
    EXPECT_EQ(command.jobID, c.jobID);
    EXPECT_EQ(command.content, c.content);
  }
}

TEST(ParseResponse, FillsTheRecord) {
  deviceCommand command;
  // Stands for the type taken from the header, which the body's "143" must replace.
  command.type = 94;
  command.uuid = "from-header";
  ASSERT_FALSE(command.parseResponse(
      R"({"type":"143","payload":"<wap/>","CurrentUser":"alice","CurrentLocationGroup":"570","VersionUuids":["v1","v2"],"extra":1})"));
  EXPECT_EQ(command.type, 143);
  EXPECT_EQ(command.uuid, "");  // absent in the body: the header's uuid is dropped
  EXPECT_EQ(command.payload, "<wap/>");
  EXPECT_EQ(command.currentUser, "alice");
  EXPECT_EQ(command.currentLocationGroup, "570");
  EXPECT_EQ(command.versionIDs, (std::vector<std::string>{"v1", "v2"}));

  // The same record is parsed again, so the payload shows that a member absent from the body is
  // emptied and does not keep "<wap/>".
  ASSERT_FALSE(command.parseResponse(R"({"type":"x","uuid":"u9"})"));
  EXPECT_EQ(command.type, 143);  // a type that does not parse keeps the header's
  EXPECT_EQ(command.uuid, "u9");
  EXPECT_EQ(command.payload, "");

  // A member of the wrong JSON type is an error, unlike the string "x" above: the number 7 is
  // refused even for the type.
  for (const char* body : {R"({"type":7})", "not json", R"(["a"])", R"({"VersionUuids":"v1"})", R"({"uuid":5})"}) {
    const errorutil::Error err = command.parseResponse(body);
    ASSERT_TRUE(err) << body;
    EXPECT_TRUE(err.Text().starts_with("parseResponse: decoding the JSON")) << err.Text();
  }
}

TEST(ParseResponse, MemberNamesMatchInAnyLetterCase) {
  const char* bodies[] = {
      R"({"TYPE":"94","Uuid":"u7","PayLoad":"<p/>","currentuser":"alice","CURRENTLOCATIONGROUP":"570","versionuuids":["v1"]})",
      R"({"type":"1","Type":"94","uuid":"old","UUID":"u7","payload":"<p/>","CurrentUser":"alice",)"
      R"("CurrentLocationGroup":"570","VersionUuids":["v1"],"VERSIONUUIDS":null})",  // the last non-null one counts
  };
  for (const char* body : bodies) {
    deviceCommand command;
    ASSERT_FALSE(command.parseResponse(body)) << body;
    EXPECT_EQ(command.type, 94) << body;
    EXPECT_EQ(command.uuid, "u7") << body;
    EXPECT_EQ(command.payload, "<p/>") << body;
    EXPECT_EQ(command.currentUser, "alice") << body;
    EXPECT_EQ(command.currentLocationGroup, "570") << body;
    EXPECT_EQ(command.versionIDs, (std::vector<std::string>{"v1"})) << body;
  }
  deviceCommand command;
  // The error uses the expected name, uuid, and not the body's spelling.
  EXPECT_EQ(command.parseResponse(R"({"UUID":5})").Text(), "parseResponse: decoding the JSON: uuid is not a string");
}

}  // namespace
}  // namespace commandprocessor
