// Running sensor scripts and keeping their checked results.
#include <time.h>

#include <fmt/chrono.h>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/syncutil/pool.h"
#include "commonUtils/sysutil/safe_path.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoAgent/sensor/handler.h"
#include "qenDuvoAgent/sensor/validate.h"

namespace sensor {
namespace {

constexpr std::string_view kProcessScript = "processScript";

// Now in UTC as the report carries it: 03/15/2024 13:05:09.
std::string ExecutionTime() {
  const time_t now = time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  return fmt::format("{:%m/%d/%Y %H:%M:%S}", utc);
}

// The account a run uses: root, or the console user for a sensor of the user's context.
errorutil::Result<std::string> RunAs(const SensorDef& definition) {
  if (definition.ExecutionContext != "User") return {"root", {}};
  std::string user = core::GetCurrentUser();
  if (user.empty() || user == "root") {
    return {{}, errorutil::Errorf(kProcessScript, "no user context is available for running {} sensor", definition.Name)};
  }
  return {std::move(user), {}};
}

}  // namespace

processutil::RunResult executeBash(const std::string& scriptPath, int64_t timeoutSec, std::string user,
                                   const std::vector<std::string>& environment) {
  constexpr std::string_view kPrefix = "executeBash";
  auto [sudo, findErr] = processutil::FindAppPath({"sudo", "/usr/bin/sudo"});
  if (findErr) return {{}, {}, errorutil::Wrap(kPrefix, findErr)};
  if (user.empty()) user = "root";
  auto [script, readErr] = sysutil::ReadRegularFile(scriptPath);
  if (readErr) return {{}, {}, errorutil::Wrap(kPrefix, readErr)};

  processutil::Process run;
  run.AppPath = sudo;
  run.Args = {"-u", user, "-E", "bash", "-c", std::move(script)};
  run.Env = environment;
  run.Timeout = timeoutSec;
  // sudo starts as root whether or not the agent is raised at the moment, and switches to
  // the sensor's user with all of that user's ids.
  run.User = "root";
  processutil::RunResult result = run.Run();
  if (result.out.ends_with('\n')) result.out.pop_back();
  result.err = errorutil::Wrap(kPrefix, result.err);
  return result;
}

errorutil::Error definitionHandler::execute(std::string_view trigger) {
  const logger::Trace trace("sensor execute");
  auto [selected, err] = getSensorList(trigger);
  if (err) {
    AppendLog(err.Text());
    return errorutil::Wrap("definitionHandler.execute", err);
  }
  if (selected.empty()) {
    logger::D("definitionHandler.execute: there is no sensor available for {} type execution", trigger);
    return {};
  }
  executeSensor(selected);
  return {};
}

void definitionHandler::executeSensor(const std::vector<std::string>& versionIDs) {
  syncutil::TaskPool runs("processScript", kRunWorkers);
  for (const std::string& versionID : versionIDs) {
    runs.Submit([this, versionID] { (void)processScript(versionID); });
  }
  runs.Wait();
}

errorutil::Error definitionHandler::processScript(const std::string& versionID) {
  const std::optional<SensorDef> held = Held(versionID);
  if (!held) return {};
  SensorDef definition = *held;

  processutil::RunResult run;
  if (definition.QueryType != "Bash") {
    run.err = errorutil::Errorf(kProcessScript, "unknown script type {}", definition.QueryType);
  } else if (auto [user, userErr] = RunAs(definition); userErr) {
    run.err = userErr;
  } else if (!filesystemutil::Exists(definition.ScriptPath)) {
    run.err = errorutil::Errorf(kProcessScript, "script file not found");
  } else {
    run = executeBash(definition.ScriptPath, definition.Timeout, user, getEnvVariableList(definition.ScriptEnv));
  }
  definition.ExecutedAt = ExecutionTime();

  errorutil::Error failure = run.err;
  std::string& log = definition.ExecutionLog.Message;
  if (run.err) {
    log += run.err.Text();
    definition.ExecutionResult.clear();
    logger::I("Sensor Name: {} :: output: {}", definition.Name, run.out);
    logger::E("processScript: failed to execute sensor [{}] script, error {}::{}", definition.Name, run.err,
              run.errOut);
  } else if (!run.errOut.empty()) {
    log += run.errOut;  // a warning leaves the result as it was
  } else if ((failure = validateResult(run.out, definition.QueryResponseType))) {
    log += failure.Text();
  } else {
    definition.HasNewResult = run.out != definition.ExecutionResult;
    definition.ExecutionResult = std::move(run.out);
  }
  if (failure) logger::E("processScript: {}", failure);

  // A failed store leaves the held definition as it was before the run, and puts its row
  // back: the store replaces a row by deleting it first, and a call without a report never
  // writes the held definitions back.
  if (auto err = updateLocalSensor(definition)) {
    (void)updateLocalSensor(*held);  // a failure is logged there
    return errorutil::Wrap(kProcessScript, err);
  }
  Put(versionID, std::move(definition));
  return failure;
}

}  // namespace sensor
