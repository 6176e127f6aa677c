/*
 * Turns requests into JSON text and reply text back into typed records. A table gives each action
 * the data types of its request and reply: Request stamps the first on an outgoing envelope, and
 * the second serves to check what comes back. Decoding has two stages, the envelope and then the
 * record in its data. In both, typed members go through Member, which passes over absent or null
 * ones and rejects wrong types without quoting the value.
 */
#include "qenTandro/envelope.h"

#include <limits>
#include <map>

#include "commonUtils/jsonutil/jsonutil.h"

namespace qenTandro {
namespace {

using nlohmann::ordered_json;

constexpr char kStatusType[] = "Kestrune.Net.Pipes.ActionStatus";

struct DataTypes {
  std::string_view request;
  std::string_view reply;
};

// Built on first use and shared from then on. The keys are views of the action constants, which
// live as long as the program. An empty request type makes Encode leave "data-type" out.
const std::map<std::string_view, DataTypes, std::less<>>& Actions() {
  static const std::map<std::string_view, DataTypes, std::less<>> actions = {
      {kBindAction, {"Kestrune.Application.Communication.Models.Bind", kStatusType}},
      {kRegisterAction, {"Kestrune.Application.Communication.Models.RegistrationRequest", kStatusType}},
      {kUnregisterAction, {"", kStatusType}},
      {kConnectAction, {"", kStatusType}},
      {kEnrollmentInfoAction, {"", "Kestrune.Net.Pipes.EnrollmentInfo"}},
  };
  return actions;
}

// The registration's enrollment id and pin unlock the device's enrollment: logs never show them.
constexpr std::string_view kSecretKeys[] = {"EnrollmentId", "EnrollmentPin"};

// Takes its argument by value, so the envelope to be sent keeps the real values. Only non-empty
// strings at the top level are replaced: an empty pin still shows as empty, which tells a log
// reader that none was given.
ordered_json Withheld(ordered_json data) {
  if (!data.is_object()) return data;
  for (const std::string_view key : kSecretKeys) {
    const auto found = data.find(key);
    if (found != data.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      *found = "withheld";
    }
  }
  return data;
}

errorutil::Error Invalid(std::string_view what) { return errorutil::Errorf("decoding the JSON", "{}", what); }

// Copies the member `key` of `object` into `out` when it is present and not null; a member of
// another JSON type fails.
template <typename T>
errorutil::Error Member(const ordered_json& object, std::string_view key, T& out) {
  // An absent or null member leaves out untouched, so the initial values in the records are what a
  // missing member reads as.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!found->is_string()) return Invalid(fmt::format("\"{}\" is not a string", key));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return Invalid(fmt::format("\"{}\" is not a boolean", key));
  } else {
    // Unsigned numbers are compared as uint64_t, because 2^63 read as int64_t would turn negative
    // and seem to fit. For an int32_t, 2147483647 passes and 2147483648 fails; 1.0 is a
    // floating-point number and fails too.
    const bool fits = found->is_number_unsigned()
                          ? found->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
                          : found->is_number_integer() && found->get<int64_t>() >= std::numeric_limits<T>::min() &&
                                found->get<int64_t>() <= std::numeric_limits<T>::max();
    if (!fits) return Invalid(fmt::format("\"{}\" is not an integer of {} bits", key, sizeof(T) * 8));
  }
  out = found->get<T>();
  return {};
}

// Reads members one after another; the first failure stops the rest.
struct MemberReader {
  const ordered_json& object;
  errorutil::Error err;
  template <typename T>
  MemberReader& operator()(std::string_view key, T& out) {
    // With the second of three members bad, the first is already filled in, the third keeps its
    // initial value and err names the second.
    if (!err) err = Member(object, key, out);
    return *this;
  }
};

errorutil::Result<ordered_json> DataObject(const ordered_json& data) {
  // A reply without "data" ends up here too, since Decode then leaves Data null.
  if (data.is_null()) return {{}, Invalid("no data")};
  if (!data.is_object()) return {{}, Invalid(fmt::format("the data is a JSON {}, not an object", data.type_name()))};
  return {data, {}};
}

}  // namespace

std::string_view RequestDataType(std::string_view action) {
  const auto found = Actions().find(action);
  return found == Actions().end() ? std::string_view() : found->second.request;
}

std::string_view ReplyDataType(std::string_view action) {
  const auto found = Actions().find(action);
  return found == Actions().end() ? std::string_view() : found->second.reply;
}

// Both numbers stay 0 until Comm::Send sets them.
JSONPayload Request(std::string_view action, ordered_json data) {
  return {0, 0, std::string(action), std::string(RequestDataType(action)), std::move(data)};
}

std::string Encode(const JSONPayload& envelope, Secrets secrets) {
  ordered_json json;
  // ordered_json keeps the order of insertion, so the order of these statements is the order of
  // the keys on the wire.
  json["sequence-number"] = envelope.SequenceNumber;
  json["reference-sequence-number"] = envelope.ReferenceSequenceNumber;
  json["action"] = envelope.Action;
  if (!envelope.DataType.empty()) json["data-type"] = envelope.DataType;
  json["data"] = secrets == Secrets::Withheld ? Withheld(envelope.Data) : envelope.Data;
  return jsonutil::Encode(json);
}

errorutil::Result<JSONPayload> Decode(std::string_view text) {
  // The last argument turns exceptions off: bad or empty text gives a discarded value to test for
  // instead of a throw.
  const ordered_json json = ordered_json::parse(text, nullptr, false);
  if (json.is_discarded()) return {{}, Invalid("invalid JSON")};
  if (!json.is_object()) return {{}, Invalid(fmt::format("a JSON {}, not an object", json.type_name()))};
  JSONPayload envelope;
  MemberReader read{json, {}};
  read("sequence-number", envelope.SequenceNumber)("reference-sequence-number", envelope.ReferenceSequenceNumber)(
      "action", envelope.Action)("data-type", envelope.DataType);
  if (read.err) return {{}, read.err};
  // Taken over with whatever JSON type it has; DataObject judges it when a record is read from it.
  if (const auto data = json.find("data"); data != json.end()) envelope.Data = *data;
  return {std::move(envelope), {}};
}

// The library reads a list of pairs that start with a string as an object, so this is
// {"service":"EMM_SERVICE"} and not an array.
ordered_json BindRequest() { return {{"service", "EMM_SERVICE"}}; }

// Empty and zero members are written as well, in the order given here.
ordered_json ToJSON(const RegistrationRequest& request) {
  return {{"device.register.identifiers.tenantid", request.TenantID},
          {"device.register.identifiers.emmid", request.EmmID},
          {"device.register.server", request.Server},
          {"DeviceOwnership", request.DeviceOwnership},
          {"EnrollmentId", request.EnrollmentID},
          {"EnrollmentPin", request.EnrollmentPin}};
}

std::string LogText(const RegistrationRequest& request) { return jsonutil::Encode(Withheld(ToJSON(request))); }

errorutil::Result<int64_t> DecodeStatus(const ordered_json& data) {
  auto [object, err] = DataObject(data);
  int64_t status = 0;
  if (!err) err = Member(object, "status", status);
  return {status, err};
}

// When a member is bad, the members read before it come back along with the error, so a caller has
// to look at the error first.
errorutil::Result<RegistrationInfo> DecodeRegistrationInfo(const ordered_json& data) {
  auto [object, err] = DataObject(data);
  RegistrationInfo info;
  if (!err) {
    MemberReader read{object, {}};
    read("AnchorUrl", info.AnchorURL)("IsEnrolled", info.IsEnrolled)("ConnectionType", info.ConnectionType)(
        "TenantId", info.TenantID)("DeviceOwnership", info.DeviceOwnership);
    err = read.err;
  }
  return {std::move(info), err};
}

}  // namespace qenTandro
