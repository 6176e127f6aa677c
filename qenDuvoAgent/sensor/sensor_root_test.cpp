// The sensor engine against the server stand-in over HTTPS, with real bash and sudo on the
// process store, inside the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "commonUtils/cryptoutil/encoding.h"
#include "datainterface/storedlists.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/sensor/handler.h"
#include "qenDuvoAgent/sensor/sensor.h"
#include "tests/mgmtserver/sensors.h"
#include "tests/support/enrolled_device.h"
#include "tests/support/service_account.h"
#include "tests/support/sync.h"
#include "tests/support/threads.h"

namespace sensor {
namespace {

using databaseutil::DBTable;
using datainterface::testing::LogCapture;
using Json = nlohmann::json;

constexpr char kData[] = "/opt/obrinth/qen-duvo/data";
constexpr char kFolder[] = "/opt/obrinth/qen-duvo/data/Sensor";
// Expected as the previous transaction of a first report and as the organisation of each
// attribute.
constexpr char kZeroUUID[] = "00000000-0000-0000-0000-000000000000";

// Named after the uuid, not the version, so two versions of one sensor share a script file.
std::string Script(const std::string& uuid) { return std::string(kFolder) + "/" + uuid + ".sh"; }

// Without triggers the sensor is one that "Schedule" runs. The name follows from the uuid: "u-int"
// gives "name-u-int".
Json Definition(const std::string& uuid, const std::string& version, const std::string& type,
                const std::string& script, const std::vector<std::string>& triggers = {}) {
  return mgmtserver::SensorDefinition(uuid, version, "name-" + uuid, type, script, triggers);
}

// Gives each test an enrolled device and a sensor service that answers for it, with the sensor
// table, the task history and the script folder emptied first. Tests assign definitions on the
// service, call the sensor functions, then compare the stored rows, the script files and the
// reports the service received.
class Sensors : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    // A skip or a fatal failure in the base returns only from the base's SetUp, so it has to be
    // looked for before the server and the store are used.
    if (IsSkipped() || HasFatalFailure()) return;
    service_.Serve(Server(), kSigningKey);
    // An error converts to true, so ASSERT_FALSE around a call means that the call succeeded; the
    // tests below use it the same way.
    ASSERT_FALSE(Handle(DBTable::Sensor)->Remove());
    ASSERT_FALSE(Handle(DBTable::TaskHistory)->Remove());
    // A script left by an earlier test would spoil the checks that a refused definition leaves no
    // file.
    std::filesystem::remove_all(kFolder);
    ::chmod(work_.Path().c_str(), 0755);  // the console user's scripts read it too
  }

  // Every stored sensor by version id.
  static std::map<std::string, SensorDef> Rows() {
    // Indexing the map with a version that has no row yields an empty SensorDef, so a test that
    // expects an empty result also needs a check that the row is there.
    std::map<std::string, SensorDef> rows;
    // The key is read before the assignment takes the row's content: std::move is only a cast and
    // moves nothing by itself.
    for (SensorDef& row : datainterface::GetSensorDefinitions().value) rows[row.Versionuuid] = std::move(row);
    return rows;
  }

  std::vector<Json> Reports() const {
    std::vector<Json> reports;
    // A body that is not JSON throws here and so fails the test.
    for (const std::string& body : service_.Reports()) reports.push_back(Json::parse(body));
    return reports;
  }

  // "version=value" of each attribute of the report, in order.
  static std::vector<std::string> Values(const Json& report) {
    std::vector<std::string> values;
    const Json& attributes = report["Sample"]["Data"]["Attributes"];
    // A report without results carries null in place of a list, which reads as no values.
    if (attributes.is_null()) return values;
    for (const Json& attribute : attributes) {
      values.push_back(attribute["UuId"].get<std::string>() + "=" + attribute["Value"].get<std::string>());
    }
    // Sorted by text, so the expected lists hold whatever order the report uses.
    std::sort(values.begin(), values.end());
    return values;
  }

  // Definitions are counted with the prefix ".../devicesensors/v-", because the version ids in
  // these tests start with "v-"; the list's path goes on with "metadata" and is not counted.
  size_t Requests(const std::string& prefix) {
    size_t count = 0;
    for (const auto& request : Server().Requests()) count += request.path.starts_with(prefix);
    return count;
  }

  // Takes ordered_json, which keeps the order of the text; plain json sorts its keys and would
  // hide a changed order.
  static std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  }

  mgmtserver::SensorService service_;
  qentest::TempDir work_;
};

// Follows four sensors through a whole scheduled sync, then shows what a second sync and an
// on-demand report leave out. The "Login" sensor is fetched and stored like the others but must
// not run, which makes the first report partial.
TEST_F(Sensors, AScheduledSyncFetchesRunsAndReportsOverHTTPS) {
  service_.Assign(kDeviceID, {Definition("u-int", "v-int", "Integer", "echo 42"),
                              Definition("u-str", "v-str", "String", "printf 'two words\\n\\n'"),
                              Definition("u-bool", "v-bool", "Boolean", "echo true"),
                              Definition("u-login", "v-login", "String", "echo at login", {"Login"})});
  auto [transactionID, err] = SyncSensor(ReportType::ReportScheduled);
  ASSERT_FALSE(err) << err.Text();
  // A lower-case UUID: groups of 8, 4, 4, 4 and 12 hex digits.
  EXPECT_TRUE(std::regex_match(transactionID, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));

  // The list, each definition once, one report: every request signed with the device's key.
  const auto requests = Server().Requests();
  // One list, four definitions and one report make six. The check is fatal because index 5 is read
  // below; the requests between the first and the last are checked by count, not by place.
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path,
            "GET /deviceServices/devicesensors/metadata/" + std::string(kDeviceID));
  for (const auto& request : requests) EXPECT_EQ(mgmtserver::CheckSignature(request, kSigningKey), "") << request.path;
  EXPECT_EQ(Requests("/deviceServices/devicesensors/v-"), 4u);
  EXPECT_EQ(requests[5].method + " " + requests[5].path,
            "POST /deviceservices/devices/" + std::string(kDeviceID) + "/samples/devicesensor");
  EXPECT_EQ(requests[5].Header("Content-Type"), "application/json");

  // The report, key by key in its order; the event sensor did not run.
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const Json& report = reports[0];
  // Parsed a second time from the raw text, since the copy in "report" has lost its key order.
  const auto ordered = nlohmann::ordered_json::parse(service_.Reports()[0]);
  EXPECT_EQ(Keys(ordered), (std::vector<std::string>{"LogMessage", "Sample", "Udid"}));
  EXPECT_EQ(Keys(ordered["Sample"]),
            (std::vector<std::string>{"CurrentTransactionId", "Data", "IsPartial", "PreviousTransactionId"}));
  EXPECT_EQ(report["LogMessage"], "");
  EXPECT_EQ(report["Sample"]["CurrentTransactionId"], transactionID);
  EXPECT_EQ(report["Sample"]["PreviousTransactionId"], kZeroUUID);
  EXPECT_EQ(report["Sample"]["IsPartial"], true);  // four held, three with a result
  EXPECT_EQ(report["Udid"], kDeviceID);
  // The string script prints "two words" and two line feeds. The run drops one of them, so one is
  // left in the value.
  EXPECT_EQ(Values(report), (std::vector<std::string>{"v-bool=true", "v-int=42", "v-str=two words\n"}));
  for (const auto& attribute : ordered["Sample"]["Data"]["Attributes"]) {
    EXPECT_EQ(Keys(attribute), (std::vector<std::string>{"DataType", "Id", "Name", "Operation", "OrganisationUuid",
                                                         "UuId", "Value", "ExecutedAt"}));
    EXPECT_TRUE(attribute["Id"].is_null());
    EXPECT_EQ(attribute["Operation"], "POST");
    EXPECT_EQ(attribute["OrganisationUuid"], kZeroUUID);
    // The version id with its first letter replaced gives the uuid: "v-int" becomes "u-int", hence
    // "name-u-int".
    EXPECT_EQ(attribute["Name"], "name-" + attribute["UuId"].get<std::string>().replace(0, 1, "u"));
    EXPECT_TRUE(std::regex_match(attribute["ExecutedAt"].get<std::string>(),
                                 std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")));
  }
  // Also pins the order of the attributes: v-bool is the only Boolean and the first of the three
  // version ids.
  EXPECT_EQ(ordered["Sample"]["Data"]["Attributes"][0]["DataType"], "Boolean");

  // Stored: the results with their flags cleared by the accepted report, never the script text.
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows["v-int"].ExecutionResult, "42");
  EXPECT_FALSE(rows["v-int"].HasNewResult);
  EXPECT_EQ(rows["v-int"].ScriptPath, Script("u-int"));
  EXPECT_EQ(rows["v-int"].ScriptData, "");
  EXPECT_EQ(rows["v-login"].ExecutionResult, "");
  EXPECT_EQ(rows["v-login"].Eventtriggers, std::vector<std::string>{"Login"});

  // Modes and owners: the folder and the scripts are the service account's, 0700 and 0600.
  const auto account = qentest::ServiceAccountIds();
  struct stat folder {};
  ASSERT_EQ(::stat(kFolder, &folder), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so a stray
  // special bit would fail the comparison too.
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, account.uid);
  EXPECT_EQ(folder.st_gid, account.gid);
  for (const char* uuid : {"u-int", "u-str", "u-bool", "u-login"}) {
    struct stat script {};
    // lstat, so that a link at this name would show as a link and not as the file it points to.
    ASSERT_EQ(::lstat(Script(uuid).c_str(), &script), 0) << uuid;
    EXPECT_TRUE(S_ISREG(script.st_mode));
    EXPECT_EQ(script.st_mode & 07777, 0600u) << uuid;
    EXPECT_EQ(script.st_uid, account.uid) << uuid;
  }
  EXPECT_EQ(qentest::ReadFile(Script("u-int")), "echo 42");

  // The next scheduled sync finds nothing new to fetch and no changed result: nothing is sent.
  auto second = SyncSensor(ReportType::ReportScheduled);
  EXPECT_FALSE(second.err) << second.err.Text();
  // No error together with an empty id is how a sync says that it had nothing to send.
  EXPECT_EQ(second.value, "");
  EXPECT_EQ(service_.Reports().size(), 1u);
  EXPECT_EQ(Requests("/deviceServices/devicesensors/v-"), 4u);

  // An on-demand report runs nothing and fetches nothing, and sends every stored result.
  auto onDemand = SyncSensor(ReportType::ReportOnDemand);
  ASSERT_FALSE(onDemand.err) << onDemand.err.Text();
  // Two list requests, one from each scheduled sync; the on-demand report adds none.
  EXPECT_EQ(Requests("/deviceServices/devicesensors/metadata"), 2u);
  EXPECT_EQ(Values(Reports().back()), (std::vector<std::string>{"v-bool=true", "v-int=42", "v-str=two words\n"}));
}

// Changes the version of one sensor twice, first through the assigned list and then through a
// refresh. Both versions use the same uuid and so the same script path, which means the table must
// hold one row and the file must hold the text of the newest version after each step.
TEST_F(Sensors, AVersionSwapReplacesTheOldVersionAndTheOldCanNeverComeBack) {
  service_.Assign(kDeviceID, {Definition("u-1", "v-old", "Integer", "echo 1")});
  ASSERT_FALSE(SyncSensor(ReportType::ReportScheduled).err);
  service_.Assign(kDeviceID, {Definition("u-1", "v-z", "Integer", "echo 2")});
  ASSERT_FALSE(SyncSensor(ReportType::ReportScheduled).err);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The size check above matters here: a leftover "v-old" row would not show in this result.
  EXPECT_EQ(rows["v-z"].ExecutionResult, "2");
  EXPECT_EQ(qentest::ReadFile(Script("u-1")), "echo 2");

  // A refresh that fetches another version of a held sensor: the report's write-back, which
  // stores the held versions one by one ("v-a" before "v-z"), must not put the old one back.
  service_.Define("v-a", Definition("u-1", "v-a", "Integer", "echo 3").dump());
  ASSERT_FALSE(RefreshSingleSensor({"v-a"}).err);
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->first, "v-a");
  EXPECT_EQ(rows["v-a"].ExecutionResult, "3");
  EXPECT_EQ(qentest::ReadFile(Script("u-1")), "echo 3");
}

// Separates a list that is truly empty, which removes the sensors with their scripts, from a list
// that could not be had, which must leave everything stored.
TEST_F(Sensors, AnEmptyListRemovesEverySensorAndAFailedListNothing) {
  service_.Assign(kDeviceID, {Definition("u-1", "v-1", "Integer", "echo 1"), Definition("u-2", "v-2", "Integer", "echo 2")});
  ASSERT_FALSE(SyncSensor(ReportType::ReportScheduled).err);
  ASSERT_EQ(Rows().size(), 2u);

  // The first body would read as an empty list if its status 500 were overlooked; the second has
  // status 200 but breaks off inside the JSON. Taking either for "nothing assigned" would delete
  // both sensors.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{{500, "[]"}, {200, "[{\"versionuuid\""}}) {
    service_.AnswerList(kDeviceID, status, body);
    const auto failed = SyncSensor(ReportType::ReportScheduled);
    EXPECT_TRUE(failed.err.Text().starts_with("sensor.SyncSensor: getMetaData: ")) << failed.err.Text();
    EXPECT_EQ(Rows().size(), 2u) << status;
    EXPECT_TRUE(std::filesystem::exists(Script("u-1")));
  }
  // Still the one report of the first sync: a failed list sends nothing.
  EXPECT_EQ(service_.Reports().size(), 1u);

  // Captured from here on, so the lines found below come from the sync with the empty list.
  LogCapture log;
  // A successful answer with no body at all counts as an empty list.
  service_.AnswerList(kDeviceID, 200, "");
  const auto emptied = SyncSensor(ReportType::ReportScheduled);
  EXPECT_FALSE(emptied.err) << emptied.err.Text();
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(std::filesystem::exists(Script("u-1")));
  EXPECT_FALSE(std::filesystem::exists(Script("u-2")));
  EXPECT_TRUE(log.Has("I processMetaData: metadata is empty, no sensor assigned, deleted the local sensors"));
  EXPECT_TRUE(log.Has("I sensor.SyncSensor: no sensors available on the device"));
  EXPECT_EQ(service_.Reports().size(), 1u);  // nothing to say
}

// Lets the service account plant links and a FIFO at the places root writes to, reads from and
// deletes in. Three cases follow one another: a link waiting where a script will be written, a
// script swapped before a run, and the whole folder swapped before a sync.
TEST_F(Sensors, LinksAndFifosOfTheServiceAccountAreNeverFollowed) {
  // The account owns the data folder, as on a device, and plants a link where a script goes.
  ASSERT_TRUE(qentest::MakeServiceAccountFolder(kData));
  ASSERT_TRUE(qentest::MakeServiceAccountFolder(kFolder));
  const std::string target = work_ / "roots-file";
  qentest::WriteFile(target, "root's own");
  // Done as the account and not as root, so the link has the owner and the rights it would have on
  // a device.
  ASSERT_TRUE(qentest::AsServiceAccount([&] { return ::symlink(target.c_str(), Script("u-1").c_str()) == 0; }));
  service_.Assign(kDeviceID, {Definition("u-1", "v-1", "Integer", "echo 1")});
  ASSERT_FALSE(SyncSensor(ReportType::ReportScheduled).err);
  // Had the write followed the link, this file would now hold "echo 1".
  EXPECT_EQ(qentest::ReadFile(target), "root's own");
  struct stat script {};
  ASSERT_EQ(::lstat(Script("u-1").c_str(), &script), 0);
  // The planted link was replaced by a regular file, so the sensor can run as usual.
  EXPECT_TRUE(S_ISREG(script.st_mode));
  EXPECT_EQ(Rows()["v-1"].ExecutionResult, "1");

  // A FIFO or a link in place of the script: the run fails at once, nothing is read through it.
  const std::string rootScript = work_ / "roots-script";
  qentest::WriteFile(rootScript, "echo 99");
  // The FIFO comes first; the second pass unlinks it and puts the link there. A plain open of a
  // FIFO for reading would wait for a writer, and a followed link would store 99 as the result.
  for (const bool fifo : {true, false}) {
    ASSERT_TRUE(qentest::AsServiceAccount([&] {
      return ::unlink(Script("u-1").c_str()) == 0 &&
             (fifo ? ::mkfifo(Script("u-1").c_str(), 0600) : ::symlink(rootScript.c_str(), Script("u-1").c_str())) == 0;
    }));
    // The call succeeds although the script could not be opened: the failure of a single sensor
    // goes into its row's log.
    ASSERT_FALSE(ExecuteSensors("Schedule"));
    const SensorDef row = Rows()["v-1"];
    EXPECT_EQ(row.ExecutionResult, "") << fifo;
    EXPECT_TRUE(row.ExecutionLog.Message.starts_with("executeBash: opening the file: ")) << row.ExecutionLog.Message;
  }

  // The sensor folder itself swapped for a link to a folder of root's: nothing is written into
  // it, nothing removed from it.
  const std::string rootFolder = work_ / "roots-folder";
  std::filesystem::create_directory(rootFolder);
  qentest::WriteFile(rootFolder + "/u-1.sh", "root's script");
  ASSERT_TRUE(qentest::AsServiceAccount([&] {
    return std::system(("rm -rf " + std::string(kFolder)).c_str()) == 0 && ::symlink(rootFolder.c_str(), kFolder) == 0;
  }));
  // u-1 leaves the list and u-2 joins it, so one sync has to try both a removal and a write while
  // the folder is a link.
  service_.Assign(kDeviceID, {Definition("u-2", "v-2", "Integer", "echo 2")});
  ASSERT_FALSE(SyncSensor(ReportType::ReportScheduled).err);
  EXPECT_FALSE(std::filesystem::exists(rootFolder + "/u-2.sh"));
  EXPECT_EQ(qentest::ReadFile(rootFolder + "/u-1.sh"), "root's script");
  // A definition whose script could not be written gets no row, so it does not count as held.
  EXPECT_EQ(Rows().count("v-2"), 0u);
  EXPECT_TRUE(Reports().back()["LogMessage"].get<std::string>().find("failed to fetch definition v-2 link") !=
              std::string::npos);
}

// Puts six bad entries beside two good ones in a single list. The sync as a whole must succeed,
// store only the good ones, name each bad one in the report's log and keep the text of the
// definitions out of the agent's own log.
TEST_F(Sensors, ABadDefinitionFailsAloneAndNothingStoredIsLost) {
  service_.Assign(kDeviceID, {Definition("u-kept", "v-kept", "Integer", "echo 7")});
  ASSERT_FALSE(SyncSensor(ReportType::ReportScheduled).err);

  // Each of these is refused; the good one beside them and the stored one go on.
  const std::string secret = "echo SECRET-SCRIPT-TEXT";
  Json badBase64 = Definition("u-b64", "v-b64", "Integer", secret);
  badBase64["ScriptData"] = "not base64!";
  // Joined to the folder without a check, this uuid would give data/Sensor/../escape.sh, that is
  // data/escape.sh, the path looked for further down.
  Json notAComponent = Definition("../escape", "v-path", "Integer", secret);
  Json python = Definition("u-py", "v-py", "Integer", secret);
  python["QueryType"] = "Python";
  Json noScript = Definition("u-none", "v-none", "Integer", "");
  // This definition is valid. Its script prints the variable, so the result proves that the value
  // was decoded and handed to the script.
  Json secretEnv = Definition("u-env", "v-env", "String", "echo \"$SENSOR_TOKEN\"");
  secretEnv["ScriptEnvironmentVariables"] = {{{"Key", cryptoutil::Base64Encode("SENSOR_TOKEN")},
                                               {"Value", cryptoutil::Base64Encode("SECRET-ENV-VALUE")},
                                               {"IsLookup", false}}};
  const std::vector<Json> assigned = {Definition("u-kept", "v-kept", "Integer", "echo 7"), badBase64, notAComponent,
                                      python, noScript, secretEnv};
  service_.Assign(kDeviceID, assigned);
  // The body ends inside the ScriptData text, so it cannot be parsed. The same text is searched
  // for in the log at the end.
  service_.Define("v-json", R"({"Uuid": "u-json", "ScriptData": "ZWNobyBTRUNSRVQ=)");
  Json list = Json::array();
  for (const Json& definition : assigned) list.push_back(mgmtserver::SensorAssignment(definition));
  list.push_back({{"versionuuid", "v-json"}, {"links", {{{"href", "devicesensors/v-json/definition"}}}}});
  list.push_back({{"versionuuid", "v-nolinks"}, {"links", nullptr}});
  // Replaces the assigned list with one that has two more entries: v-json, whose link leads to the
  // broken body, and v-nolinks, whose links are null.
  service_.AnswerList(kDeviceID, 200, list.dump());

  LogCapture log;
  ASSERT_FALSE(SyncSensor(ReportType::ReportFull).err);
  auto rows = Rows();
  // Two of the eight listed entries: v-kept and v-env.
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["v-kept"].ExecutionResult, "7");
  EXPECT_EQ(rows["v-env"].ExecutionResult, "SECRET-ENV-VALUE");  // the script sees its environment
  for (const char* uuid : {"u-b64", "u-py", "u-none", "u-json"}) {
    EXPECT_FALSE(std::filesystem::exists(Script(uuid))) << uuid;
  }
  EXPECT_FALSE(std::filesystem::exists("/opt/obrinth/qen-duvo/data/escape.sh"));

  const std::string logMessage = Reports().back()["LogMessage"];
  // LogMessage is a string that itself holds a JSON array, so it needs a second parse.
  const Json entries = Json::parse(logMessage);
  // The failures share one entry under "Sensor_Process_Log" instead of having an entry each.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["sensorname"], "Sensor_Process_Log");
  const std::string processLog = entries[0]["message"];
  for (const char* version : {"v-b64", "v-path", "v-py", "v-none", "v-json"}) {
    EXPECT_NE(processLog.find("failed to fetch definition " + std::string(version) + " link devicesensors/" + version +
                              "/definition"),
              std::string::npos)
        << version << ": " << processLog;
  }
  EXPECT_NE(processLog.find("empty links in metadata v-nolinks"), std::string::npos) << processLog;
  EXPECT_TRUE(log.Has("E getNewDefinition: getDefinition: decoding the script: invalid base64 text at byte 8"));
  EXPECT_TRUE(log.Has("W generateFilePath: invalid query type: Python"));
  EXPECT_TRUE(log.Has("E getNewDefinition: getDefinition: failed to generate file path"));
  EXPECT_TRUE(log.Has("E getNewDefinition: getDefinition: empty sensor script data"));
  EXPECT_TRUE(log.Has("E getNewDefinition: getDefinition: decoding the JSON: invalid JSON at byte"));
  // No definition body reaches the log, at any level: not the script, not an environment value.
  const std::string written = log.Text();
  // The script is searched for as plain text and as Base64, because a message that quoted the raw
  // body would show the encoded form.
  for (const std::string& body : {std::string("SECRET-SCRIPT-TEXT"), cryptoutil::Base64Encode(secret),
                                   std::string("ZWNobyBTRUNSRVQ"), cryptoutil::Base64Encode("SECRET-ENV-VALUE")}) {
    EXPECT_EQ(written.find(body), std::string::npos) << body;
  }
}

// Steers one sensor through its possible outcomes by files that its script looks at: the same
// output, a new output, a warning on standard error, a value of the wrong type and a run past its
// time limit. The steps build on one another, since the result, the flag and the log message carry
// over from run to run.
TEST_F(Sensors, ARunKeepsOrEmptiesItsResultAsItsOutcomeSays) {
  const std::string state = work_ / "state";
  qentest::WriteFile(state, "1");
  // Prints the state file's text; later cases change what the file and the run do.
  const std::string script = "cat " + state + "; [ -f " + state + ".warn ] && echo careful >&2; "
                             "[ -f " + state + ".slow ] && sleep 5; true";
  // The script's closing "true" gives it exit status 0 even when the test for the .slow file, its
  // last check, finds nothing.
  service_.Assign(kDeviceID, {Definition("u-run", "v-run", "Integer", script)});
  ASSERT_FALSE(SyncSensor(ReportType::ReportScheduled).err);
  EXPECT_EQ(Rows()["v-run"].ExecutionResult, "1");

  // Reads the row back after the run. The check inside is EXPECT because ASSERT works only in a
  // function that returns void, and this one returns the row.
  const auto run = [&] {
    EXPECT_FALSE(ExecuteSensors("Schedule"));
    return Rows()["v-run"];
  };
  SensorDef row = run();  // the same output again: unchanged
  EXPECT_EQ(row.ExecutionResult, "1");
  // The sync's accepted report cleared the flag, and an equal result does not set it again.
  EXPECT_FALSE(row.HasNewResult);

  qentest::WriteFile(state, "2");
  row = run();
  EXPECT_EQ(row.ExecutionResult, "2");
  // A trigger run sends nothing, so the flag stays set through the steps that follow.
  EXPECT_TRUE(row.HasNewResult);

  qentest::WriteFile(state + ".warn", "");  // a warning on standard error: the result stays
  qentest::WriteFile(state, "3");
  row = run();
  // The script printed 3, but the run that also wrote a warning does not replace the stored 2.
  EXPECT_EQ(row.ExecutionResult, "2");
  EXPECT_EQ(row.ExecutionLog.Message, "careful\n");
  std::filesystem::remove(state + ".warn");

  qentest::WriteFile(state, "2\n\n");  // two line feeds: one stays, and an integer has none
  row = run();
  EXPECT_EQ(row.ExecutionResult, "2");
  // The message grows: "careful" from the run before is still in front, as no report has gone out
  // since.
  EXPECT_EQ(row.ExecutionLog.Message,
            "careful\nvalidateResult: value: 2\n, reading the integer: parsing number: \"2\\n\": invalid syntax");

  // Past its time limit: emptied, the flag kept. Only this run has a short limit, which the
  // runs before it could meet on a busy machine.
  row.Timeout = 1;
  // Written to the table because the next run loads its definitions from there. The limit of 1 is
  // well below the script's five seconds of sleep.
  ASSERT_FALSE(updateLocalSensor(row));
  qentest::WriteFile(state + ".slow", "");
  const std::string before = row.ExecutedAt;
  row = run();
  EXPECT_EQ(row.ExecutionResult, "");
  EXPECT_TRUE(row.HasNewResult);
  // Only the end is compared, since the messages of the earlier runs stand before it.
  EXPECT_TRUE(row.ExecutionLog.Message.ends_with("executeBash: Process.Run: timeout reached, process killed"))
      << row.ExecutionLog.Message;
  EXPECT_FALSE(row.ExecutedAt.empty());
}

// Storing a result deletes the row and inserts it anew. When the insert fails, the delete must be
// undone too, or the sensor would be gone until it is fetched again.
TEST_F(Sensors, AFailedStoreLeavesTheRowAsItWasBeforeTheRun) {
  const std::string state = work_ / "state";
  qentest::WriteFile(state, "before");
  // A String sensor, so that "before" and "refused" both pass as values and it is the store that
  // turns the second one down.
  service_.Assign(kDeviceID, {Definition("u-1", "v-1", "String", "cat " + state)});
  ASSERT_FALSE(SyncSensor(ReportType::ReportScheduled).err);
  // The store refuses this one result, after the row has been deleted for the new one.
  ASSERT_EQ(std::system("sqlite3 /opt/obrinth/qen-duvo/data/AgentData.db \"CREATE TRIGGER refuse BEFORE INSERT ON "
                        "Sensor WHEN NEW.ExecutionResult = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END;\""),
            0);
  qentest::WriteFile(state, "refused");
  LogCapture log;
  ASSERT_FALSE(ExecuteSensors("Schedule"));
  // The failed store is logged and does not become an error of the trigger run.
  EXPECT_TRUE(log.Has("E updateLocalSensor: ")) << log.Text();
  const auto rows = Rows();
  // Fatal, because at() below throws when the row is missing.
  ASSERT_EQ(rows.count("v-1"), 1u);
  EXPECT_EQ(rows.at("v-1").ExecutionResult, "before");
}

// Runs one sensor in the "User" context, first with nobody at the desktop and then with a console
// user. The script prints its own ids, so any id or group kept from root would show in the result.
TEST_F(Sensors, AUserSensorRunsWithAllTheConsoleUsersIdsAndNoneOfRoots) {
  // The uid is fixed because the ids are compared as text below; an account left by an earlier run
  // is used again.
  ASSERT_EQ(std::system("getent passwd sensoruser >/dev/null || useradd --no-create-home --uid 1500 "
                        "--home-dir /nonexistent --shell /bin/bash sensoruser"),
            0);
  service_.Assign(kDeviceID, {[] {
    Json user = Definition("u-user", "v-user", "String", "grep -E '^(Uid|Gid|Groups):' /proc/self/status");
    user["ExecutionContext"] = "User";
    return user;
  }()});
  // Nobody at the desktop: no process starts, the failure is logged with the sensor.
  datainterface::testing::RecordingProgram pstree("pstree");
  // Both programs are stood in for, so the test decides who is at the desktop and not the machine
  // it runs on.
  datainterface::testing::RecordingProgram loginctl("loginctl");
  const datainterface::testing::PathPrefix tree(pstree.Folder());
  const datainterface::testing::PathPrefix sessions(loginctl.Folder());
  ASSERT_FALSE(SyncSensor(ReportType::ReportScheduled).err);
  SensorDef row = Rows()["v-user"];
  EXPECT_EQ(row.ExecutionResult, "");
  // The attempt is dated even though no process was started.
  EXPECT_FALSE(row.ExecutedAt.empty());
  const Json log = Json::parse(Reports().back()["LogMessage"].get<std::string>());
  // A failed run is logged under the sensor's own name, unlike the fetch failures under
  // "Sensor_Process_Log".
  EXPECT_EQ(log[0]["sensorname"], "name-u-user");
  EXPECT_EQ(log[0]["message"], "processScript: no user context is available for running name-u-user sensor");

  // A console user, as the process tree names it.
  pstree.Answer("systemd(5000001)---gdm(5000002,sensoruser)---bash(5000003)\n");
  ASSERT_FALSE(ExecuteSensors("Schedule"));
  row = Rows()["v-user"];
  // Uid and Gid each list the real, effective, saved and file system id. The single group shows
  // that root's supplementary groups are gone; the kernel writes a space after each group, so one
  // stays at the end.
  EXPECT_EQ(row.ExecutionResult, "Uid:\t1500\t1500\t1500\t1500\nGid:\t1500\t1500\t1500\t1500\nGroups:\t1500 ");
}

// Starts from a report the server refused, so both sensors hold results not yet delivered. A
// refresh that names one of them must clear that one's flag and leave the other's alone.
TEST_F(Sensors, AnOnDemandRefreshClearsOnlyWhatItReported) {
  service_.Assign(kDeviceID, {Definition("u-a", "v-a", "Integer", "echo 1"), Definition("u-b", "v-b", "Integer", "echo 2")});
  service_.AnswerReports(500);  // the first report fails: both keep their new results
  EXPECT_EQ(SyncSensor(ReportType::ReportScheduled).err.Text(),
            "sensor.SyncSensor: reportSensor: sensor.transmitSample: failed to report sensors, status: 500");
  auto rows = Rows();
  EXPECT_TRUE(rows["v-a"].HasNewResult);
  EXPECT_TRUE(rows["v-b"].HasNewResult);

  service_.AnswerReports(422);  // accepted all the same
  // v-a is held, so it is run without a fetch. The server does not know v-unknown, so that fetch
  // fails, and the failure travels in the report's log instead of ending the call.
  auto [transactionID, err] = RefreshSingleSensor({"v-a", "v-unknown"});
  ASSERT_FALSE(err) << err.Text();
  // 32 hex digits and four hyphens.
  EXPECT_EQ(transactionID.size(), 36u);
  const Json report = Reports().back();
  EXPECT_EQ(Values(report), std::vector<std::string>{"v-a=1"});
  // Partial because two sensors are held and one is reported.
  EXPECT_EQ(report["Sample"]["IsPartial"], true);
  const Json log = Json::parse(report["LogMessage"].get<std::string>());
  EXPECT_EQ(log[0]["sensorname"], "Sensor_Process_Log");
  EXPECT_TRUE(log[0]["message"].get<std::string>().starts_with("failed to fetch definition getDefinition: "))
      << log[0]["message"];
  rows = Rows();
  EXPECT_FALSE(rows["v-a"].HasNewResult);
  // The sensor it did not name keeps what no report carried yet.
  EXPECT_TRUE(rows["v-b"].HasNewResult);
  EXPECT_EQ(rows["v-b"].ExecutionResult, "2");

  // Ids none of which has a result: the report goes all the same, without attributes.
  service_.AnswerReports(200);
  // Differs from a scheduled sync, which sends nothing when it has no result to tell.
  ASSERT_FALSE(RefreshSingleSensor({"v-gone"}).err);
  EXPECT_TRUE(Reports().back()["Sample"]["Data"]["Attributes"].is_null());
  EXPECT_EQ(RefreshSingleSensor({}).err.Text(), "sensor.RefreshSingleSensor: empty versionUUID");
}

// Starts a "Login" run while a full sync is held up inside a script, and checks that the two do
// not mix. The slow script creates the "started" file and then waits for the gate file; the event
// script leaves a ".event" file that shows when it ran.
TEST_F(Sensors, AnOverlappingTriggerRunKeepsItsResultThroughAReport) {
  const std::string gate = work_ / "gate";
  const std::string started = work_ / "started";
  service_.Assign(kDeviceID,
                  {Definition("u-slow", "v-slow", "Integer",
                              "touch " + started + "; while [ ! -e " + gate + " ]; do sleep 0.02; done; echo 1"),
                   Definition("u-event", "v-event", "String", "echo ran at login; touch " + gate + ".event", {"Login"})});
  // The sync loads the event sensor without a result, then waits inside the scheduled run.
  auto sync = std::async(std::launch::async, [] { return SyncSensor(ReportType::ReportFull); });
  // Once this file exists, the sync holds the lock and has loaded its working set, so the trigger
  // below really overlaps it.
  ASSERT_TRUE(qentest::Eventually([&] { return std::filesystem::exists(started); }));
  // The async policy forces a thread of its own. A deferred call would begin only at get(), after
  // the sync, and the test would prove nothing.
  auto login = std::async(std::launch::async, [] { return ExecuteSensors("Login"); });
  // The trigger waits for the sync as a whole; it must not run inside it.
  EXPECT_FALSE(qentest::Eventually([&] { return std::filesystem::exists(gate + ".event"); },
                                   std::chrono::milliseconds(300)));
  // Lets the slow script finish, and with it the sync; only then can the trigger take the lock.
  qentest::WriteFile(gate, "");
  ASSERT_FALSE(sync.get().err);
  ASSERT_FALSE(login.get());
  // Without the lock the sync's report would write back its older copy of this sensor, which has
  // no result, over the one stored at login.
  EXPECT_EQ(Rows()["v-event"].ExecutionResult, "ran at login");
  EXPECT_EQ(Rows()["v-slow"].ExecutionResult, "1");
}

// Checks that a run takes just the sensors bound to its trigger, that a sensor may be bound to
// several, and that an empty or unknown trigger is an error.
TEST_F(Sensors, TriggersSelectTheirSensors) {
  service_.Assign(kDeviceID, {Definition("u-login", "v-login", "String", "echo login", {"Login", "Logout"}),
                              Definition("u-net", "v-net", "String", "echo net", {"NetworkChange"})});
  service_.AnswerReports(500);  // keep the results unreported, so every run shows
  (void)SyncSensor(ReportType::ReportScheduled);
  // Neither sensor is bound to "Schedule", so the sync stores them without running them.
  EXPECT_EQ(Rows()["v-login"].ExecutedAt, "");
  // "Logout" is the second trigger in the sensor's list, so the match is not limited to the first.
  ASSERT_FALSE(ExecuteSensors("Logout"));
  EXPECT_EQ(Rows()["v-login"].ExecutionResult, "login");
  EXPECT_EQ(Rows()["v-net"].ExecutionResult, "");
  EXPECT_EQ(ExecuteSensors("").Text(), "ExecuteSensors: empty argument");
  // Trigger names are case-sensitive: "login" is unknown although "Login" exists.
  EXPECT_EQ(ExecuteSensors("login").Text(),
            "ExecuteSensors: definitionHandler.execute: getSensorList: unknown trigger type: login");
}

// The long script has 8 + 140 * 1024 = 143368 bytes, more than the 131072 that fit into one
// argument. All after the "#" is a shell comment, so its length is the one thing that can make it
// fail.
TEST_F(Sensors, AScriptTooLongForOneArgumentFailsItsRunWithTheRunnersError) {
  // The script is one argument of bash; the kernel takes 128 KiB at most.
  service_.Assign(kDeviceID, {Definition("u-long", "v-long", "Integer", "echo 1 #" + std::string(140 * 1024, 'x')),
                              Definition("u-short", "v-short", "Integer", "echo 2")});
  service_.AnswerReports(500);  // the logs stay stored
  (void)SyncSensor(ReportType::ReportScheduled);
  auto rows = Rows();
  EXPECT_EQ(rows["v-long"].ExecutionResult, "");
  // The failure comes from exec, before bash has started, and is stored in the sensor's log like
  // that of any other run.
  EXPECT_TRUE(rows["v-long"].ExecutionLog.Message.starts_with("executeBash: exec: ")) << rows["v-long"].ExecutionLog.Message;
  EXPECT_TRUE(rows["v-long"].ExecutionLog.Message.ends_with("Argument list too long"));
  // The sensor beside it is not affected.
  EXPECT_EQ(rows["v-short"].ExecutionResult, "2");
}

// Syncs 200 sensors at once and holds the growth in threads to a small fixed number, while each
// definition is still fetched once and each result stored and reported.
TEST_F(Sensors, TwoHundredSensorsAreFetchedAndRunOnABoundedNumberOfThreads) {
  std::vector<Json> definitions;
  for (int i = 0; i < 200; ++i) {
    definitions.push_back(Definition("u-" + std::to_string(i), "v-" + std::to_string(i), "Integer", "echo 1"));
  }
  service_.Assign(kDeviceID, definitions);
  int peak = 0;
  // Threads that exist before the sync are subtracted, so the bound covers what the sync itself
  // adds.
  const int before = qentest::ThreadCount();
  {
    // Watches the thread count while it lives, so it is made just before the sync and read before
    // the block ends.
    const qentest::PeakThreads threads;
    auto [transactionID, err] = SyncSensor(ReportType::ReportScheduled);
    ASSERT_FALSE(err) << err.Text();
    peak = threads.Peak();
  }
  // The limit is the number of run workers and two more; a thread for each sensor would add about
  // 200.
  EXPECT_LE(peak - before, static_cast<int>(kRunWorkers) + 2) << "threads before " << before << ", at most " << peak;
  EXPECT_EQ(Requests("/deviceServices/devicesensors/v-"), 200u);
  EXPECT_EQ(Values(Reports().back()).size(), 200u);
  const auto rows = Rows();
  EXPECT_EQ(rows.size(), 200u);
  for (const auto& [version, row] : rows) EXPECT_EQ(row.ExecutionResult, "1") << version;
}

}  // namespace
}  // namespace sensor
