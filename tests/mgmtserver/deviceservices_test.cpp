/*
 * Checks two functions that work without a running server: the one-line summary of an exchange and
 * the loading of a command script. Small builders put httplib requests and responses together by
 * hand, and a table pairs each exchange with the exact line expected from Describe. Since Describe
 * gets only those two objects, whatever a line tells has to come from them. The second test gives
 * AddCommands good and malformed scripts and counts what the queue holds afterwards.
 */
#include "tests/mgmtserver/deviceservices.h"

#include <gtest/gtest.h>

namespace mgmtserver {
namespace {

// No route has matched a request built this way, so its `matches` are empty and Describe has to
// find the device, sensor or step in the path itself.
httplib::Request Post(const std::string& path, const std::string& body) {
  httplib::Request request;
  request.method = "POST";
  request.path = path;
  request.body = body;
  return request;
}

httplib::Request Get(const std::string& path) {
  httplib::Request request = Post(path, "");
  request.method = "GET";
  return request;
}

// The query goes into `params`, where httplib puts a parsed query string, so the expected lines
// show the bare path and name the package and version in words.
httplib::Request UpgradeCheck() {
  httplib::Request request;
  request.method = "GET";
  request.path = "/devicesgateway/devices/U-1/mdm/duvo-app";
  request.params = {{"package_id", "com.skelmar.linux.agent.x86_64.deb"}, {"current_duvo_version", "24.3.0.5"}};
  return request;
}

// With the defaults left in place the answer has no headers and an empty body, which the expected
// lines read as an empty command queue or as no assigned sensors.
httplib::Response Answer(int status, httplib::Headers headers = {}, std::string body = "") {
  httplib::Response response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

// The lines are compared whole, so the test also pins what must stay out of them: the login case
// posts a password and the sensor definition carries a script, and neither appears in the expected
// text.
TEST(DescribeTest, TellsWhatEachServiceReceivedAndAnswered) {
  struct Case {
    httplib::Request request;
    httplib::Response response;
    std::string line;
  };
  // The wording depends on both sides of an exchange. On the command path, status 2 in the request
  // reads as failed and status 0 as not carried out, while the response headers tell what is sent
  // next. Type 7 is shown with a name, type 99 by its number alone. The settings post is told only
  // by its size, 20 bytes, and a 401 shows the refusal text in place of a description.
  const Case cases[] = {
      {Post(kCommandsPath, R"({"deviceid":"D-1"})"),
       Answer(200, {{"x-sk-command-type", "7"}, {"x-sk-command-uuid", "c-2"}}),
       "POST /DeviceServices/Commands  command fetch; sends command 7 InstallProfile (uuid c-2) -> 200"},
      {Post(kCommandsPath, R"({"deviceid":"D-1", "uuid":"c-2", "status":2})"), Answer(200),
       "POST /DeviceServices/Commands  command fetch, reporting c-2 failed (status 2); queue empty -> 200"},
      {Post(kCommandsPath, R"({"deviceid":"D-1", "uuid":"c-3", "status":0})"),
       Answer(200, {{"x-sk-command-type", "99"}, {"x-sk-command-uuid", "c-4"}}),
       "POST /DeviceServices/Commands  command fetch, reporting c-3 not carried out (status 0); sends command 99 "
       "(uuid c-4) -> 200"},
      {Post(kCheckInPath, R"({"payLoad":{"AgentVersion":"1.2","DeviceIdentifier":"D-1","FriendlyName":"box",)"
                          R"("Name":"debian"}})"),
       Answer(200), "POST /DeviceServices/Beacon/CheckIn  check-in of D-1 (agent 1.2, debian, host box) -> 200"},
      {Post(kCheckInPath, R"({"payLoad":{"AgentVersion":"","DeviceIdentifier":"D-1","Name":"debian"}})"), Answer(200),
       "POST /DeviceServices/Beacon/CheckIn  check-in of D-1 (debian) -> 200"},
      {Post(kSamplesPath, R"({"device_type":"Linux","memory_samples":[{}],"profile_list_samples":null})"),
       Answer(200), "POST /deviceservices/skmdmsdk/v2/samples  samples: memory_samples -> 200"},
      {Post(kEventLogPath, R"({"Description":"p: failed","DeviceIdentifier":"D-1","EventType":54})"), Answer(200),
       "POST /deviceservices/skmdmsdk/v3/deviceeventlog  device event 54: p: failed -> 200"},
      {UpgradeCheck(), Answer(204),
       "GET /devicesgateway/devices/U-1/mdm/duvo-app  upgrade check of com.skelmar.linux.agent.x86_64.deb at 24.3.0.5; "
       "nothing newer -> 204"},
      {UpgradeCheck(), Answer(200, {{"latest_duvo_version", "24.4.0"}}, "tgz"),
       "GET /devicesgateway/devices/U-1/mdm/duvo-app  upgrade check of com.skelmar.linux.agent.x86_64.deb at 24.3.0.5; "
       "sends 24.4.0 (3 bytes) -> 200"},
      {UpgradeCheck(), Answer(404),
       "GET /devicesgateway/devices/U-1/mdm/duvo-app  upgrade check of com.skelmar.linux.agent.x86_64.deb at 24.3.0.5 "
       "-> 404 not served"},
      {Post(std::string(kEnrollmentStepPath) + "ValidateLoginCredentials", R"({"Password":"hunter2"})"),
       Answer(200, {}, R"({"Header":{"SessionId":"s-1"}})"),
       "POST /DeviceServices/Enrollment/SkelmarEnroll.sxk/ValidateLoginCredentials  enrollment step "
       "ValidateLoginCredentials -> 200"},
      {Post("/DeviceServices/AgentSettings/Linux", "<key>CHALLENGE</key>"), Answer(404),
       "POST /DeviceServices/AgentSettings/Linux  20 bytes -> 404 not served"},
      {Get("/deviceServices/devicesensors/metadata/D-1"), Answer(200, {}, R"([{"versionuuid":"v1","links":[]}])"),
       "GET /deviceServices/devicesensors/metadata/D-1  sensor list: 1 assigned (v1) -> 200"},
      {Get("/deviceServices/devicesensors/metadata/D-1"), Answer(200),
       "GET /deviceServices/devicesensors/metadata/D-1  sensor list: none assigned -> 200"},
      // Never the script or its environment.
      {Get("/deviceServices/devicesensors/v1/definition"),
       Answer(200, {}, R"({"Name":"cpu","QueryType":"Bash","QueryResponseType":"Integer","ScriptData":"bnByb2MK"})"),
       "GET /deviceServices/devicesensors/v1/definition  sensor definition v1: \"cpu\", Bash returning Integer, run as "
       "root -> 200"},
      {Post("/deviceservices/devices/D-1/samples/devicesensor",
            R"({"LogMessage":"[]","Sample":{"CurrentTransactionId":"t2","Data":{"Attributes":[{"Name":"cpu",)"
            R"("Value":"8"}]},"IsPartial":true,"PreviousTransactionId":"t1"},"Udid":"D-1"})"),
       Answer(200),
       "POST /deviceservices/devices/D-1/samples/devicesensor  sensor report t2 after t1: cpu = 8 (partial); log: [] "
       "-> 200"},
      {Post("/deviceservices/skmdmsdk/v1/platform/12/uid/D-1/command/unenroll", ""), Answer(200),
       "POST /deviceservices/skmdmsdk/v1/platform/12/uid/D-1/command/unenroll  unenroll notice of D-1 -> 200"},
      {Post("/deviceservices/skmdmsdk/v1/platform/12/uid/D-1/command/unenroll", ""),
       Answer(403, {{"X-Sk-Error-Message", "device is blocked"}}),
       "POST /deviceservices/skmdmsdk/v1/platform/12/uid/D-1/command/unenroll  unenroll notice of D-1; refused: "
       "device is blocked -> 403"},
      {Post(kProcessorPath, ""), Answer(200), "POST /deviceservices/skmdmsdk/v3/processor  command processor call -> 200"},
      {Post(kCheckInPath, "{}"), Answer(401, {}, "signature mismatch"),
       "POST /DeviceServices/Beacon/CheckIn  -> 401 refused: signature mismatch"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every line that differs; the
  // path in the printed line tells which case it was.
  for (const Case& c : cases) EXPECT_EQ(Describe(c.request, c.response), c.line);
}

// A script is taken completely or not at all, so a test that loads a bad one does not start with
// half its commands queued.
TEST(AddCommandsTest, QueuesAScriptAndRefusesAMalformedOneWhole) {
  CommandQueue queue;
  EXPECT_EQ(AddCommands(queue, R"([{"type": 3, "uuid": "c-1"}, {"type": 7, "uuid": "c-2", "body": "<x/>"}])"), "");
  EXPECT_EQ(queue.Left(), 2u);
  EXPECT_EQ(AddCommands(queue, R"([{"type": 143, "uuid": "c-3", "versionUuids": ["v1", "v2"]}])"), "");
  // A later script adds to what is already queued: two commands from the first and one from the
  // second make three.
  EXPECT_EQ(queue.Left(), 3u);

  // Each script has one defect: an object in place of the array, a type given as text, a second
  // command without a uuid, JSON that breaks off, and versionUuids that is not a list. The third
  // matters most for refusing a script whole, because its first command is valid and would be left
  // behind if commands were queued while the script is still being checked.
  for (const char* script : {R"({"type": 3})", R"([{"type": "3", "uuid": "c-1"}])", R"([{"type": 3, "uuid": "c-1"}, {"type": 3}])", "[1,",
                             R"([{"type": 143, "uuid": "c-3", "versionUuids": "v1"}])"}) {
    // A new queue for each script makes the zero count below speak for that script alone.
    CommandQueue refused;
    EXPECT_NE(AddCommands(refused, script), "") << script;
    EXPECT_EQ(refused.Left(), 0u) << script;
  }
}

}  // namespace
}  // namespace mgmtserver
