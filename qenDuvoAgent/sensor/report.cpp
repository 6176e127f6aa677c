// The sensor report: one signed JSON document with a fresh transaction id and the id of the
// report before it.
#include <set>

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "commonUtils/cryptoutil/uuid.h"
#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "databaseutil/records_json.h"
#include "datainterface/endpoints.h"
#include "datainterface/genericdata.h"
#include "datainterface/storedlists.h"
#include "logger/logger.h"
#include "qenDuvoAgent/sensor/handler.h"

namespace sensor {
namespace {

using ReportJson = nlohmann::ordered_json;

// Stands in the report wherever there is no real id: as the organisation, and as the predecessor
// when no earlier report is known.
constexpr char kZeroUUID[] = "00000000-0000-0000-0000-000000000000";
// The task-history row whose transaction id the next report names as its predecessor.
constexpr char kSensorSyncJob[] = "qen_sensorSync";

struct sensorSample {
  std::string LogMsg;
  std::string CurrentTransactionID;
  ReportJson Attributes;  // a list, or null when there is none
  bool IsPartial = false;
  std::string PreviousTransactionID;
  std::string Udid;

  // Never fails: text that is not UTF-8 (a script may print anything) is replaced.
  std::string Encode() const {
    // A braced list whose items are all pairs starting with a string becomes a JSON object, so the
    // extra braces around "Attributes" are needed to make "Data" an object. The ordered type keeps
    // the members in the order written here.
    const ReportJson document = {
        {"LogMessage", LogMsg},
        {"Sample",
         {{"CurrentTransactionId", CurrentTransactionID},
          {"Data", {{"Attributes", Attributes}}},
          {"IsPartial", IsPartial},
          {"PreviousTransactionId", PreviousTransactionID}}},
        {"Udid", Udid},
    };
    return jsonutil::Encode(document);
  }
};

ReportJson Attribute(const SensorDef& definition) {
  return {{"DataType", definition.QueryResponseType},
          {"Id", nullptr},
          {"Name", definition.Name},
          {"Operation", "POST"},
          {"OrganisationUuid", kZeroUUID},
          {"UuId", definition.Versionuuid},
          {"Value", definition.ExecutionResult},
          {"ExecutedAt", definition.ExecutedAt}};
}

std::string getPreviousTransactionID() {
  auto [row, err] = datainterface::GetTaskHistory(kSensorSyncJob);
  // A failed lookup and a row without a transaction id are treated alike, so a first report, or
  // one after a read error, still goes out.
  return err || row.LastTransactionID.empty() ? kZeroUUID : row.LastTransactionID;
}

sensorSample collectSample(definitionHandler& handler, const std::vector<std::string>& versionIDs,
                           ReportType reportType) {
  logger::I("sensor.collectSample ++");
  sensorSample sample{.LogMsg = {}, .CurrentTransactionID = cryptoutil::NewUUID(), .Attributes = nullptr,
                      .IsPartial = false, .PreviousTransactionID = getPreviousTransactionID(),
                      .Udid = datainterface::GetDeviceID()};
  std::vector<SensorLogMessage> logs;
  // The working set's own log comes first, ahead of the entries of single sensors, and is left out
  // when nothing was logged.
  if (SensorLogMessage own = handler.Log(); !own.Message.empty()) logs.push_back(std::move(own));
  size_t attributes = 0;
  for (const std::string& versionID : versionIDs) {
    // An id that is no longer held yields a blank definition, which has neither log nor result and
    // is therefore passed over below.
    const SensorDef definition = handler.Held(versionID).value_or(SensorDef{});
    // The log is collected before the result is checked, since a failed run clears its result and
    // would otherwise go unreported.
    if (!definition.ExecutionLog.Message.empty()) logs.push_back({definition.ExecutionLog.Message, definition.Name});
    if (definition.ExecutionResult.empty()) {
      logger::D("collectSample: skipping {} as it doesn't have any result", definition.Name);
      continue;
    }
    // A scheduled report carries only results that changed since the last stored one; the other
    // report types carry every result, changed or not.
    if (definition.HasNewResult || reportType != ReportType::ReportScheduled) {
      // The first push_back turns the null into an array. With no attribute it stays null, which
      // is what reportSensor() tests for.
      sample.Attributes.push_back(Attribute(definition));
      ++attributes;
    }
  }
  // Compares with the whole working set, not with versionIDs: 5 held and 3 attributes make a
  // partial report, 5 and 5 a full one. An on-demand report for one of several sensors is thus
  // partial.
  sample.IsPartial = handler.Size() != attributes;
  // The log list travels as text: it is encoded here to a JSON array and then sits as a string
  // inside the outer document.
  if (!logs.empty()) sample.LogMsg = jsonutil::Encode(ReportJson(logs));
  logger::I("sensor.collectSample --");
  return sample;
}

errorutil::Error transmitSample(const sensorSample& sample) {
  constexpr std::string_view kPrefix = "sensor.transmitSample";
  const std::string url = datainterface::SensorReportURL();
  if (url.empty()) return errorutil::Errorf(kPrefix, "failed to fetch url");
  httputil::RequestHandler request;
  request.RawURL = url;
  request.ContentType = "application/json";
  request.Body = sample.Encode();
  // Has the request signed; the body is set in full before Post() so that the signature and the
  // logged sample match what is sent.
  request.EnableHMAC = true;
  const httputil::Response response = request.Post();
  if (response.err) {
    auto err = errorutil::Wrap(kPrefix, response.err);
    logger::E("{}, status: {}, sample: {}", err, response.statusCode, request.Body);
    return err;
  }
  // A reply that arrived can still be a refusal, so the status is judged separately from the
  // transport error above.
  if (!datainterface::IsAccepted(datainterface::Exchange::SensorReport, response.statusCode)) {
    auto err = errorutil::Errorf(kPrefix, "failed to report sensors, status: {}", response.statusCode);
    logger::E("{}, sample: {}", err, request.Body);
    return err;
  }
  // Reached only when the check above accepts 422; it then counts as a delivered report, and the
  // caller clears the results as usual.
  if (response.statusCode == 422) {
    logger::W("Got empty report status code (422) from UEM, data: {}", request.Body);
  } else {
    logger::D("Successfully reported Sensors; url: {} :: data: {}", url, request.Body);
  }
  return {};
}

}  // namespace

// Each way out ends in resetSensorInfo(), so the working set is empty afterwards and any further
// step needs a new initialize().
errorutil::Result<std::string> definitionHandler::reportSensor(ReportType reportType) {
  const sensorSample sample = collectSample(*this, VersionIDs(), reportType);
  // A log alone is enough to send a report. With neither log nor attributes nothing is sent, and
  // the result is an empty id without an error.
  if (sample.LogMsg.empty() && sample.Attributes.is_null()) {
    logger::I("sensor sample unchanged");
    logger::D("reportSensor: sensor sample not available");
    resetSensorInfo(false);
    return {};
  }
  if (auto err = transmitSample(sample)) {
    err = errorutil::Wrap("reportSensor", err);
    logger::E("{}", err);
    // The definitions go back with their logs and HasNewResult flags untouched, so the next report
    // can carry them again.
    resetSensorInfo(false);
    return {{}, err};
  }
  logger::I("successfully sent sensor sample");
  resetSensorInfo(true);
  return {sample.CurrentTransactionID, {}};
}

errorutil::Result<std::string> definitionHandler::reportOnDemandSensor(const std::vector<std::string>& versionIDs) {
  // Unlike reportSensor(), this sends the sample even when it holds no log and no attribute, so a
  // request for sensors without results still gets a report.
  const sensorSample sample = collectSample(*this, versionIDs, ReportType::ReportOnDemand);
  if (auto err = transmitSample(sample)) {
    err = errorutil::Wrap("reportOnDemandSensor", err);
    logger::E("{}", err);
    resetSensorInfo(false);
    return {{}, err};
  }
  logger::I("successfully sent sensor sample for [{}]", fmt::join(versionIDs, " "));
  // Only what this report carried is cleared: the other sensors' results still wait for theirs.
  resetSensorInfo(std::set<std::string>(versionIDs.begin(), versionIDs.end()));
  return {sample.CurrentTransactionID, {}};
}

}  // namespace sensor
