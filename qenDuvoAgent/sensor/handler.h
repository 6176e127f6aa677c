#pragma once
// The working set of one sensor call (definitionHandler): the held definitions keyed by
// version id and the call's own log, loaded from the Sensor table and discarded when the call
// ends. Fetch and run tasks share it; each access takes its lock, never held across a
// download, a run or a store.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/processutil/process.h"
#include "databaseutil/records.h"
#include "qenDuvoAgent/sensor/documents.h"
#include "qenDuvoAgent/sensor/sensor.h"

namespace sensor {

using databaseutil::SensorDef;
using databaseutil::SensorLogMessage;

// The sensorname of the working set's own log entry.
inline constexpr char kProcessLogName[] = "Sensor_Process_Log";

// Definitions fetched at once: downloads are short, and a few keep the server unhurried.
inline constexpr size_t kFetchWorkers = 4;
// Sensors run at once. A run may last 300 s, so the width is generous; past it a run waits for
// a free worker, and a trigger with many long sensors takes longer instead of spending a
// thread (and its stack) on every sensor.
inline constexpr size_t kRunWorkers = 32;

class definitionHandler {
 public:
  // Holds the stored definitions and makes sure the sensor folder exists.
  void initialize();
  // Drops every held definition.
  void clean();
  void populateLocalDef();

  // Definitions (sync.cpp)
  errorutil::Error fetchDefinition(const std::vector<MetaData>& assigned);
  errorutil::Result<std::vector<MetaData>> processMetaData(const std::vector<MetaData>& assigned);
  void getNewDefinition(const MetaData& entry);
  // Stores a downloaded definition and holds it under the version id (see Adopt); a failed
  // store goes to the log and the definition is not held.
  errorutil::Error StoreFetched(const std::string& versionID, SensorDef definition);
  errorutil::Error removeLocalDefinition(const std::string& uuid, const std::string& queryType);
  errorutil::Result<std::vector<std::string>> getSensorList(std::string_view trigger);
  // Stores every held definition again, with its log and flag cleared when `clear` is set,
  // and drops it.
  void resetSensorInfo(bool clear);
  // The same, clearing only the sensors of these version ids.
  void resetSensorInfo(const std::set<std::string>& cleared);

  // Runs (run.cpp)
  errorutil::Error execute(std::string_view trigger);
  void executeSensor(const std::vector<std::string>& versionIDs);
  errorutil::Error processScript(const std::string& versionID);

  // Reports (report.cpp); the id is that of the accepted report, empty when none was sent.
  errorutil::Result<std::string> reportSensor(ReportType reportType);
  errorutil::Result<std::string> reportOnDemandSensor(const std::vector<std::string>& versionIDs);

  // Access under the lock.
  std::optional<SensorDef> Held(const std::string& versionID);
  void Put(const std::string& versionID, SensorDef definition);
  // Holds the definition under the version id and drops any other version of the same
  // sensor: a write-back of the old one would overwrite the new row.
  void Adopt(const std::string& versionID, SensorDef definition);
  void AppendLog(std::string_view text);
  SensorLogMessage Log();
  std::vector<std::string> VersionIDs();
  size_t Size();

 private:
  std::mutex mutex_;
  std::map<std::string, SensorDef> def_;
  SensorLogMessage log_{.Message = {}, .Name = kProcessLogName};
};

// The server's assignment list; an empty body of an accepted reply is an empty list. Errors
// carry "getMetaData".
errorutil::Result<std::vector<MetaData>> getMetaData();

// Downloads one definition ("/deviceServices/" + href) and writes its script file; the
// definition comes back without its script text, with its ScriptPath. Errors carry
// "getDefinition".
errorutil::Result<SensorDef> getDefinition(std::string_view href);

// Stores one definition in the Sensor table in place of the row of its UUID.
errorutil::Error updateLocalSensor(const SensorDef& definition);

// The environment of a run: each entry's decoded key, "=" and decoded value; an entry that
// does not decode is left out (logged without its content).
std::vector<std::string> getEnvVariableList(const std::vector<databaseutil::ScriptEnvironmentVariables>& entries);

// Runs the script file's text through sudo as `user` (empty: root): "-u", user, "-E", "bash",
// "-c", the text, with `environment` added and the runner's time limit (0: 300 s, -1: none).
// Standard output loses one trailing line feed. Errors carry "executeBash".
processutil::RunResult executeBash(const std::string& scriptPath, int64_t timeoutSec, std::string user,
                                   const std::vector<std::string>& environment);

// Standard base64, line breaks ignored.
errorutil::Result<std::string> DecodeBase64(std::string_view text);

}  // namespace sensor
