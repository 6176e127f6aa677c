/*
 * Picks one report by the options, encodes it as JSON and prints it. The checks in ChooseReport
 * run in a fixed order and the first match wins, so Profile beats Apps when both are set. With no
 * report option an enrolled device gets its enrollment status.
 */
#include "datainterface/agentsettings.h"
#include "logger/logger.h"
#include "qenDuvoUtil/options.h"
#include "qenDuvoUtil/prologue.h"
#include "qenDuvoUtil/report_json.h"
#include "qenDuvoUtil/status_reports.h"

namespace qenduvoutil {
namespace {

using Json = nlohmann::ordered_json;

// The flags come from a map, so the report is sorted by name.
Json FeatureFlagReport() {
  std::vector<FeatureFlagStatus> report;
  for (const auto& [name, enabled] : GetFeatureFlagList()) report.push_back({name, enabled});
  return ListJSON(report);
}

// The one report the options choose; with an error, nothing is printed.
errorutil::Result<Json> ChooseReport(const StatusCommand& options) {
  // The prerequisites are the one report that reads nothing from the store.
  if (options.Dependency && !options.Enroll) return {ListJSON(dependencyStatus()), {}};
  // Must stay ahead of the reports below, which read the store.
  if (auto err = CheckStore("status")) return {{}, err};
  // Answered before the enrollment check, so that a device without enrollment gets a "Not
  // Enrolled" report instead of an error.
  if (options.Enroll) return {ToJSON(enrollmentStatus()), {}};
  if (options.FeatureFlag) return {FeatureFlagReport(), {}};
  if (!datainterface::IsEnrolled()) {
    logger::E("device not enrolled");
    return {{}, errorutil::Errorf("status", "Device not enrolled")};
  }
  if (options.Profile) {
    auto [profiles, err] = profileStatus();
    if (err) {
      logger::E("StatusCommand.Execute: {}", err);
      return {{}, errorutil::Errorf("status",
                                    "failed to collect profile status, Please check the logs under /var/log/qen-duvo")};
    }
    return {ListJSON(profiles), {}};
  }
  if (options.Apps) return {ListJSON(appStatus()), {}};
  return {ToJSON(enrollmentStatus()), {}};
}

}  // namespace

errorutil::Error StatusCommand::Execute(const Args&) {
  auto [report, err] = ChooseReport(*this);
  if (err) return err;
  auto [text, encodeErr] = EncodeReport(report, Pretty, "enrollmentStatus");
  if (encodeErr) return encodeErr;
  PrintResult(text);
  return {};
}

}  // namespace qenduvoutil
