// The sensor engine's pure parts: result validation, the server's documents, script names and
// the environment of a run.
#include <gtest/gtest.h>

#include "datainterface/paths.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/sensor/documents.h"
#include "qenDuvoAgent/sensor/handler.h"
#include "qenDuvoAgent/sensor/scripts.h"
#include "qenDuvoAgent/sensor/validate.h"

namespace sensor {
namespace {

using datainterface::testing::LogCapture;

// Each row gets its own LogCapture, so a line logged for one output can neither satisfy nor spoil
// the check of the next. The two empty outputs expect the same error although their types differ,
// because validateResult tests for emptiness before it looks at the type.
TEST(ValidateResult, EveryTypeAndItsFailures) {
  const struct {
    const char* output;
    const char* type;
    const char* error;  // "" when accepted
  } cases[] = {
      {"any text", "String", ""},
      {"two\nlines\n", "String", ""},
      {"", "String", "validateResult: empty result received"},
      {"", "Integer", "validateResult: empty result received"},
      {"42", "Integer", ""},
      {"+7", "Integer", ""},
      {"-2147483648", "Integer", ""},
      {"2147483647", "Integer", ""},
      {"007", "Integer", ""},
      {"2147483648", "Integer",
       "validateResult: value: 2147483648, reading the integer: parsing number: \"2147483648\": value out of range"},
      {"7.0", "Integer", "validateResult: value: 7.0, reading the integer: parsing number: \"7.0\": invalid syntax"},
      {" 7", "Integer", "validateResult: value:  7, reading the integer: parsing number: \" 7\": invalid syntax"},
      {"42\n", "Integer", "validateResult: value: 42\n, reading the integer: parsing number: \"42\\n\": invalid syntax"},
      {"-", "Integer", "validateResult: value: -, reading the integer: parsing number: \"-\": invalid syntax"},
      {"1", "Boolean", ""},   {"t", "Boolean", ""},    {"T", "Boolean", ""},     {"TRUE", "Boolean", ""},
      {"true", "Boolean", ""}, {"True", "Boolean", ""}, {"0", "Boolean", ""},    {"f", "Boolean", ""},
      {"F", "Boolean", ""},   {"FALSE", "Boolean", ""}, {"false", "Boolean", ""}, {"False", "Boolean", ""},
      {"yes", "Boolean", "validateResult: value: yes, reading the boolean: parsing boolean: \"yes\": invalid syntax"},
      {"TrUe", "Boolean", "validateResult: value: TrUe, reading the boolean: parsing boolean: \"TrUe\": invalid syntax"},
      {"2024-03-15T13:05:09Z", "DateTime", ""},
      {"2024-03-15 13:05:09", "DateTime", "validateResult: value: 2024-03-15 13:05:09, checkDateTime failed"},
      {"42", "Float", "validateResult: invalid response type: Float"},
      {"42", "integer", "validateResult: invalid response type: integer"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const errorutil::Error err = validateResult(c.output, c.type);
    // The full error text is compared, so its wording is fixed by this table. For "42\n" the value
    // stands twice: once raw after "value:" and once quoted, with the line break escaped.
    EXPECT_EQ(err ? err.Text() : "", c.error) << c.type << " " << c.output;
    // Every failure but the empty output is logged.
    if (err && *c.output != '\0') {
      EXPECT_TRUE(log.Has("E validateResult: ")) << c.output;
      EXPECT_NE(log.Text().find(c.error), std::string::npos) << c.output;
    } else {
      // Accepted rows and the two empty outputs both end here: validateResult returns on an empty
      // output before it reaches its logging call, and it logs the result of Check when that is an
      // error.
      EXPECT_TRUE(log.Only("")) << c.output;
    }
  }
}

// The two lists work as pairs that differ in one detail. February 29 passes in 2024 and fails in
// 2023, so the day is checked against the length of that month in that year. A one-digit hour
// passes in "2024-03-15T3:05:09-05:30", while the one-digit month of "2024-3-15T13:05:09Z" does
// not.
TEST(CheckDateTime, EveryFormAndTheRulesTheyShare) {
  const char* accepted[] = {
      "2024-03-15T13:05:09Z", "2024-03-15T13:05:09+01:00", "2024-03-15T3:05:09-05:30",  // RFC 3339
      "Fri Mar 15 13:05:09 2024", "Fri Mar  5 13:05:09 2024", "fri MAR 5 13:05:09 2024",  // asctime
      "Fri Mar 15 13:05:09 UTC 2024", "Mon Jan  2 15:04:05 CEST 2006",                    // date
      "Fri Mar 15 13:05:09 +0100 2024",                                                   // with an offset
      "15 Mar 24 13:05 UTC", "15 Mar 24 13:05 +0100",                                     // RFC 822
      "Friday, 15-Mar-24 13:05:09 UTC", "FRIDAY, 15-mar-24 13:05:09 UTC",                 // RFC 850
      "Fri, 15 Mar 2024 13:05:09 UTC", "Fri, 15 Mar 2024 13:05:09 +0100",                 // RFC 1123
      "2024-03-15T13:05:09.25+01:00", "2024-03-15T13:05:09,5Z",                           // fractions
      "Fri Mar 15 13:05:09.123456 2024", "Fri, 15 Mar 2024 13:05:09.5 UTC",
      "1:05PM", "12:59AM", "0:00AM",                                                      // 12-hour clock
      "Mon, 15 Mar 2024 13:05:09 UTC",                                                    // weekday not checked
      "2024-02-29T00:00:00Z", "Thu Feb 29 00:00:00 2024",                                 // leap day
      "Fri  Mar   15  13:05:09   2024",                                                   // blanks widen
  };
  // Some of these fail because of the form they are in, not the field itself: "Fri Mar 5 13:05:09
  // 2024" is accepted above, but the same text with "+0100" before the year needs a two-digit day.
  // The upper ends of the ranges show too: hour 24, minute 60 and second 60 are each refused.
  const char* refused[] = {
      "", "2024-03-15 13:05:09", " 2024-03-15T13:05:09Z", "2024-03-15T13:05:09Z ", "2024-03-15T13:05:09Z\n",
      "2024-03-15t13:05:09Z", "2024-03-15T13:05:09z", "2024-03-15T13:05:09", "2024-03-15T13:05:09+0100",
      "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z",
      "2024-03-15T24:00:00Z", "2024-03-15T13:60:09Z", "2024-03-15T13:05:60Z", "2024-03-15T13:05:09.Z",
      "2024-3-15T13:05:09Z", "Fri Mar 15 13:05 2024", "Fri Mar 15 13:05:09 utc 2024", "Fri Mar 15 13:05:09 +01:00 2024",
      "Fri Mar 5 13:05:09 +0100 2024", "Fri Mars 15 13:05:09 2024", "15 Mar 2024 13:05 UTC", "00 Mar 24 13:05 UTC",
      "15 Mar 24 13:05:09 UTC", "Fri, 5 Mar 2024 13:05:09 UTC", "Fri, 15-Mar-24 13:05:09 UTC",
      "13:05PM", "1:05pm", "1:05 PM", "1:5PM", "Fri Mar 15 13:05:09 2024 extra",
  };
  for (const char* text : accepted) EXPECT_TRUE(checkDateTime(text)) << text;
  for (const char* text : refused) EXPECT_FALSE(checkDateTime(text)) << text;
}

TEST(Documents, TheListMatchesNamesInAnyCaseAndReadsNullListsAsEmpty) {
  auto [list, err] = ReadMetaData(R"([
    {"VersionUUID": "v1", "Links": [{"REL": "definition", "Href": "devicesensors/v1/definition"}, {"href": "alt"}],
     "TriggerType": "Event", "EventTriggers": ["Login"], "extra": {"nested": 1}},
    {"versionuuid": "v2", "links": null, "eventtriggers": null}])");
  ASSERT_FALSE(err) << err.Text();
  // An ASSERT, since going on with a shorter list would index past its end below.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Versionuuid, "v1");
  ASSERT_EQ(list[0].Links.size(), 2u);
  EXPECT_EQ(list[0].Links[0].Rel, "definition");
  EXPECT_EQ(list[0].Links[0].Href, "devicesensors/v1/definition");
  // This link has no "rel" at all and is still kept; a missing key is no error.
  EXPECT_EQ(list[0].Links[1].Href, "alt");
  EXPECT_EQ(list[0].Triggertype, "Event");
  EXPECT_EQ(list[0].Eventtriggers, std::vector<std::string>{"Login"});
  // A null under "links" or "eventtriggers" reads as an empty list, whereas a string in the same
  // place is refused in the table below.
  EXPECT_TRUE(list[1].Links.empty());
  EXPECT_TRUE(list[1].Eventtriggers.empty());

  // A body of null counts as a valid list with nothing in it. That is a strong statement:
  // processMetaData answers an empty list by removing the sensors it holds.
  EXPECT_TRUE(ReadMetaData("null").value.empty());
  // The last body is cut off after 21 bytes, so the position reported, 22, is the one just past
  // its end.
  const struct {
    const char* body;
    const char* error;
  } bad[] = {
      {R"({"versionuuid": "v1"})", "decoding the JSON: the sensor list is not a JSON array"},
      {R"([{"versionuuid": 5}])", "decoding the JSON: type must be string, but is number"},
      {R"([{"links": "devicesensors/v1"}])", "decoding the JSON: type must be array, but is string"},
      {R"([{"versionuuid": "v1")", "decoding the JSON: invalid JSON at byte 22"},
  };
  for (const auto& c : bad) EXPECT_EQ(ReadMetaData(c.body).err.Text(), c.error) << c.body;
}

TEST(Documents, ADefinitionKeepsOnlyTheServersFields) {
  auto [definition, err] = ReadDefinition(R"({
    "uuid": "u-1", "VERSIONUUID": "v-1", "name": "other case", "Name": "exact", "queryType": "Bash",
    "QueryResponseType": "Integer", "executioncontext": "User", "TriggerType": "Event",
    "EventTriggers": ["Login", "Logout"], "TimeOut": 30, "ExecutionArchitecture": "x64",
    "ScriptData": "ZWNobyA0Mgo=", "OrganizationGroupUuid": "og",
    "ScriptEnvironmentVariables": [{"key": "S0VZ", "VALUE": "VkFM", "isLookup": true}],
    "ExecutionResult": "forged", "ScriptPath": "/etc/shadow", "HasNewResult": true,
    "ExecutionLog": {"message": "forged"}})");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(definition.UUID, "u-1");
  EXPECT_EQ(definition.Versionuuid, "v-1");
  // The body holds both "name" and "Name". Keys match in any case, but the value under the exact
  // spelling is the one expected.
  EXPECT_EQ(definition.Name, "exact");
  EXPECT_EQ(definition.ExecutionContext, "User");
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(definition.Eventtriggers, (std::vector<std::string>{"Login", "Logout"}));
  EXPECT_EQ(definition.Timeout, 30);
  // The script is still in base64 here. ReadDefinition passes it on as it came, and getDefinition
  // decodes it and writes it to disk.
  EXPECT_EQ(definition.ScriptData, "ZWNobyA0Mgo=");
  ASSERT_EQ(definition.ScriptEnv.size(), 1u);
  // Key and value stay encoded as well, until getEnvVariableList decodes them.
  EXPECT_EQ(definition.ScriptEnv[0], (databaseutil::ScriptEnvironmentVariables{"S0VZ", "VkFM", true}));
  // Fields of the device's own are never taken from the server.
  EXPECT_EQ(definition.ExecutionResult, "");
  // The path sent in the body is dropped; getDefinition sets this field itself, from
  // generateFilePath.
  EXPECT_EQ(definition.ScriptPath, "");
  EXPECT_FALSE(definition.HasNewResult);
  EXPECT_EQ(definition.ExecutionLog.Message, "");

  // 4294967296 is 2 to the power of 32 and would turn into 0 if it were cut to 32 bits, so the
  // range has to be checked before the conversion. -2147483648 does fit into 32 bits and is
  // refused by the rule on negative values instead.
  const struct {
    const char* body;
    const char* error;
  } bad[] = {
      {R"({"TimeOut": 1e20})", "decoding the JSON: TimeOut is not a 32-bit integer"},
      {R"({"TimeOut": 30.5})", "decoding the JSON: TimeOut is not a 32-bit integer"},
      {R"({"TimeOut": 4294967296})", "decoding the JSON: TimeOut is not a 32-bit integer"},
      // Only -1 means no limit: another negative one would hold the sensor lock for good.
      {R"({"TimeOut": -2})", "decoding the JSON: TimeOut is negative and not -1"},
      {R"({"TimeOut": -2147483648})", "decoding the JSON: TimeOut is negative and not -1"},
      {R"({"TimeOut": "30"})", "decoding the JSON: type must be number, but is string"},
      {R"(["Uuid"])", "decoding the JSON: the definition is not a JSON object"},
      // The message says where, never what: the text holds a script.
      {R"({"Uuid": "u", "ScriptData": "c2VjcmV0)", "decoding the JSON: invalid JSON at byte 38"},
  };
  for (const auto& c : bad) EXPECT_EQ(ReadDefinition(c.body).err.Text(), c.error) << c.body;
  // The counterpart of the -2 row above: -1 passes and keeps its value.
  const auto endless = ReadDefinition(R"({"TimeOut": -1})");
  EXPECT_FALSE(endless.err);
  EXPECT_EQ(endless.value.Timeout, -1);
}

// The name is judged before ".sh" is added: "." and ".." are refused, while "..." is an ordinary
// name and becomes "/....sh". An empty path stands for a refusal, which getDefinition turns into
// an error before anything is written.
TEST(ScriptFiles, OnlyASinglePathComponentOfABashSensorMakesAPath) {
  const std::string folder = datainterface::GetSensorPath();
  const struct {
    const char* uuid;
    const char* type;
    std::string path;
  } cases[] = {
      {"u-1", "Bash", folder + "/u-1.sh"}, {"...", "Bash", folder + "/....sh"}, {"", "Bash", ""},
      {"u-1", "", ""},                   {"a/b", "Bash", ""},                 {"/u", "Bash", ""},
      {".", "Bash", ""},                 {"..", "Bash", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(generateFilePath(c.uuid, c.type), c.path) << c.uuid << " " << c.type;
  // The capture starts after the table, so that Only sees the warning of the next call and not
  // those the refused rows may have caused.
  LogCapture log;
  // The query type is matched in its exact case. getDefinition hands on the server's value
  // unchanged, so a sensor declared as "bash" gets no file.
  EXPECT_EQ(generateFilePath("u-1", "bash"), "");
  EXPECT_TRUE(log.Only("W generateFilePath: invalid query type: bash"));
}

TEST(Environment, EntriesThatDoNotDecodeAreLeftOutAndNotQuoted) {
  LogCapture log;
  const std::vector<databaseutil::ScriptEnvironmentVariables> entries = {
      {"S0VZ", "VkFM", false},              // KEY=VAL
      {"TkFNRQ==", "c2Vj\ncmV0", true},     // line breaks in base64 are ignored
      {"QkFE", "not base64!", false},       // left out
      {"", "", false},                      // "=": neither part is checked further
      {"QT1C", "Qw==", false},              // "A=B=C"
  };
  // Results keep the order of the entries, and a dropped entry leaves no gap. In the third entry a
  // value that does not decode is enough to lose the key too.
  EXPECT_EQ(getEnvVariableList(entries), (std::vector<std::string>{"KEY=VAL", "NAME=secret", "=", "A=B=C"}));
  // The message gives a position but neither the key nor the value, which may be a secret of the
  // script.
  EXPECT_TRUE(log.Only("E getEnvVariableList: invalid base64 text at byte 8"));
  EXPECT_TRUE(getEnvVariableList({}).empty());
}

}  // namespace
}  // namespace sensor
