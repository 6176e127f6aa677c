/*
 * Builds the table that maps operation names to functions for the command socket. A caller looks
 * up a name and passes one argument; the function either fills the reply or returns an error. Most
 * functions only translate: they check or split the argument, hand the work to the agent and set a
 * fixed reply, which often says that work was queued or begun, not that it is done. Four
 * operations run on any device, while the others pass through a check for enrollment first. The
 * two certificate path operations also share a helper that opens the database handle and logs
 * failures.
 */
#include "qenDuvoAgent/agent/apicommand.h"

#include "databaseutil/handle.h"
#include "datainterface/agentsettings.h"
#include "logger/logger.h"
#include "qenDuvoAgent/agent/certpaths.h"
#include "qenDuvoAgent/agent/hmac.h"
#include "qenDuvoAgent/agent/jobs.h"
#include "qenDuvoAgent/agent/lifecycle.h"
#include "qenDuvoAgent/agent/tandro_operations.h"

#include <map>
#include <sstream>

namespace agent {
namespace {

using commandsocket::Operation;
using sampler::SampleType;

// An operation that does nothing on a device that is not enrolled but fail.
Operation Enrolled(std::string name, Operation operation) {
  // Name and operation are moved into the closure, which outlives this call. Enrollment is looked
  // up at each invocation, not when the table is built, so a table made before enrollment works
  // afterwards.
  return [name = std::move(name), operation = std::move(operation)](const std::string& arg, std::string& reply) {
    if (!datainterface::IsEnrolled()) return errorutil::Errorf(name, "device is not enrolled");
    return operation(arg, reply);
  };
}

// Maps the argument of SendSample to the samples it queues; one word can stand for several, as
// "system" does for three. The map is built once, on the first call, and references to it stay
// valid until the program ends.
const std::map<std::string, std::vector<SampleType>, std::less<>>& SampleKinds() {
  static const std::map<std::string, std::vector<SampleType>, std::less<>> kinds = {
      {"all", {SampleType::All}},
      {"system", {SampleType::Memory, SampleType::DeviceCapability, SampleType::SystemV4}},
      {"network", {SampleType::NetworkAdapter, SampleType::NetworkWLANV2}},
      {"profile", {SampleType::ProfileList}},
      {"security", {SampleType::SecurityInformation}},
      {"application", {SampleType::ApplicationListV2, SampleType::ManagedAppList}},
      {"certificate", {SampleType::CertificateList}},
  };
  return kinds;
}

// Pieces between single blanks: adjacent blanks give empty pieces.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // For "a  b" with two blanks: the blank at 1 gives "a" and start 2, the blank at 2 gives an
  // empty piece and start 3, and the rest is "b".
  for (size_t blank; (blank = text.find(' ', start)) != std::string::npos; start = blank + 1) {
    pieces.push_back(text.substr(start, blank - start));
  }
  // Runs even when no blank was found, so the result has at least one piece; empty text gives one
  // empty piece.
  pieces.push_back(text.substr(start));
  return pieces;
}

// Splits at runs of whitespace, so unlike SplitAtBlanks it yields no empty pieces, and empty text
// gives an empty list.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(std::move(word));
  return words;
}

// A fresh GenericData handle for the registry, or the error of making one.
errorutil::Result<std::unique_ptr<databaseutil::IDBHandleFactory>> GenericData() {
  return databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
}

errorutil::Error StartService(const std::string& arg, std::string& reply) {
  // A running agent is what answers here, so only "restart" leads to any work; other arguments
  // just get the reply.
  if (arg == "restart") restartService();
  reply = "Restart service succeeded";
  return {};
}

errorutil::Error StopService(const std::string&, std::string& reply) {
  // The reply is set after this call, so the caller can get it only if exitApp() returns.
  exitApp();
  reply = "Stop service succeeded";
  return {};
}

errorutil::Error SendBeacon(const std::string&, std::string& reply) {
  if (auto err = beaconNow()) return errorutil::Wrap("SendBeacon", err);
  reply = "Beacon queued successfully";
  return {};
}

errorutil::Error SendSample(const std::string& arg, std::string& reply) {
  // The match is exact, including case. An empty argument has no entry and is refused like an
  // unknown one; "all" must be spelled out.
  const auto kinds = SampleKinds().find(arg);
  if (kinds == SampleKinds().end()) return errorutil::Errorf("SendSample", "invalid argument: {}", arg);
  if (auto err = sampleNow(kinds->second)) {
    auto failure = errorutil::Wrap("SendSample", err);
    logger::E("{}", failure);
    return failure;
  }
  reply = arg + " sample queued successfully";
  return {};
}

errorutil::Error SyncCommand(const std::string&, std::string& reply) {
  syncNow();
  reply = "sync command initiated";
  return {};
}

errorutil::Error SyncSensor(const std::string& arg, std::string& reply) {
  // An empty argument must become an empty list here, since SplitAtBlanks would turn it into a
  // list with one empty name.
  if (auto err = syncSensorNow(arg.empty() ? std::vector<std::string>() : SplitAtBlanks(arg))) {
    return errorutil::Wrap("SyncSensor", err);
  }
  reply = "sync sensor initiated";
  return {};
}

errorutil::Error SyncDSMClient(const std::string&, std::string& reply) {
  // The error is passed on unchanged, so an operation name at its front has to come from
  // syncDSMClientNow itself.
  if (auto err = syncDSMClientNow()) return err;
  reply = "sync dsm client initiated";
  return {};
}

errorutil::Error UpgradeDuvo(const std::string&, std::string& reply) {
  if (auto err = checkUpgradeNow()) return err;
  reply = "upgrade check initiated";
  return {};
}

errorutil::Error RetrieveHMAC(const std::string& group, std::string& reply) {
  // Refused before anything is sent to the server.
  if (group.empty()) return errorutil::Wrap("RetrieveHMAC", errorutil::ErrEmptyArguments);
  auto [key, err] = retrieveHMACFromServer(group);
  if (err) {
    auto failure = errorutil::Wrap("RetrieveHMAC", err);
    logger::E("{}", failure);
    return failure;
  }
  // The key leaves through the reply alone; only the failure branch above writes to the log.
  reply = std::move(key);
  return {};
}

// Runs a registry change on a fresh GenericData handle; its failure is logged and returned
// behind the operation's name.
template <typename Change>
errorutil::Error ChangeRegistry(std::string_view operation, Change change) {
  // One error variable carries both steps: if the handle could not be made, the change is skipped
  // and the handle is not dereferenced, and either failure ends in the same log line.
  auto [handle, err] = GenericData();
  if (!err) err = change(*handle);
  if (!err) return {};
  auto failure = errorutil::Wrap(operation, err);
  logger::E("{}", failure);
  return failure;
}

errorutil::Error RegisterCertSampling(const std::string& arg, std::string& reply) {
  // The first word is the name and the rest are its paths: "app /a /b" registers /a and /b for
  // app. Neither a name nor a path can therefore contain whitespace, and a name without a path is
  // refused.
  std::vector<std::string> words = Words(arg);
  if (words.size() < 2) return errorutil::Wrap("RegisterCertSampling", errorutil::ErrInvalidArguments);
  // A copy, not a reference: the erase below shifts the first path into the front slot.
  const std::string name = words.front();
  words.erase(words.begin());
  if (auto err = ChangeRegistry("RegisterCertSampling", [&](databaseutil::IDBHandleFactory& handle) {
        return saveCertificatePaths(name, words, handle);
      })) {
    return err;
  }
  reply = "successfully registered for certificate sampling";
  return {};
}

errorutil::Error DeregisterCertSampling(const std::string& name, std::string& reply) {
  // The whole argument is the name and is not split, so a trailing blank would make it a different
  // name. A name that has no entry is no error: the reply is the same as after a removal.
  if (name.empty()) return errorutil::Wrap("DeregisterCertSampling", errorutil::ErrInvalidArguments);
  if (auto err = ChangeRegistry("DeregisterCertSampling", [&](databaseutil::IDBHandleFactory& handle) {
        return removeCertificatePaths(name, handle);
      })) {
    return err;
  }
  reply = "successfully deregistered from certificate sampling";
  return {};
}

}  // namespace

// Returns a new table on each call; the functions in it keep no state of their own between calls.
commandsocket::Service APICommand() {
  commandsocket::Service service{"APICommand", {}};
  auto& ops = service.operations;
  // These four are entered without the wrapper, so they can be called before the device is
  // enrolled.
  ops["StartService"] = StartService;
  ops["StopService"] = StopService;
  ops["UnregisterTandro"] = UnregisterTandro;
  ops["RegisterTandro"] = RegisterTandro;
  // A new operation that needs an enrolled device belongs in this list; the loop below wraps it
  // and uses the same name as the key and as the prefix of the enrollment error.
  const std::pair<const char*, Operation> gated[] = {
      {"SendBeacon", SendBeacon},
      {"SendSample", SendSample},
      {"SyncCommand", SyncCommand},
      {"SyncSensor", SyncSensor},
      {"SyncDSMClient", SyncDSMClient},
      {"UpgradeDuvo", UpgradeDuvo},
      {"RetrieveHMAC", RetrieveHMAC},
      {"RegisterCertSampling", RegisterCertSampling},
      {"DeregisterCertSampling", DeregisterCertSampling},
  };
  for (const auto& [name, operation] : gated) ops[name] = Enrolled(name, operation);
  return service;
}

}  // namespace agent
