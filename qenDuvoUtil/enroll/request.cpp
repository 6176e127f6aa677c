/*
 * Builds the JSON body that an enrollment step posts and maps step numbers to the names used in
 * the step addresses. NewEnrollmentRequest fills a record with the device's facts; the steps then
 * change single members and serialize the record for each post. A value set in one step therefore
 * goes out again in later posts until something clears it.
 */
#include "qenDuvoUtil/enroll/request.h"

#include <nlohmann/json.hpp>

#include "commonUtils/jsonutil/jsonutil.h"
#include "datainterface/genericdata.h"
#include "datainterface/hostfacts.h"

namespace enroll {
namespace {

using Json = nlohmann::ordered_json;

void PutText(Json& object, const char* key, const std::string& value) {
  if (!value.empty()) object[key] = value;
}

// Tests whether a value is set, not what it is: a StagingMode of 0 or an EulaAccepted of false is
// still written.
template <typename T>
void PutValue(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace

std::string_view StepName(int32_t step) {
  switch (step) {
    case kValidateGroupIdentifier: return "ValidateGroupIdentifier";
    case kValidateLoginCredentials: return "ValidateLoginCredentials";
    case kValidateOnBehalfOfUsername: return "ValidateOnBehalfOfUsername";
    case kConfirmOnBehalfOfUsername: return "ConfirmOnBehalfOfUsername";
    case kValidateAuthenticationToken: return "ValidateAuthenticationToken";
    case kValidateDeviceDetails: return "ValidateDeviceDetails";
    case kValidateEULAAcceptance: return "ValidateEULAAcceptance";
    case kCreateAgentInstallUrl: return "CreateAgentInstallUrl";
    case kDisplayWelcomeMessage: return "DisplayWelcomeMessage";
    case kValidateStagingModeSelector: return "ValidateStagingModeSelector";
    case kGetPostSamlEnrollmentStep: return "GetPostSamlEnrollmentStep";
    default: return "";
  }
}

std::string enrollmentRequest::Serialize() const {
  // Json is the ordered variant here, so the order of the calls below is the order of the members
  // in the text.
  Json body = Json::object();
  PutText(body, "GroupId", GroupID);
  PutText(body, "UserName", Username);
  PutText(body, "Password", Password);
  PutText(body, "Token", Token);
  PutText(body, "Oem", Oem);
  PutText(body, "OsVersion", OsVersion);
  PutText(body, "Product", Product);
  PutText(body, "SamlCompleteURL", SamlCompleteURL);
  // These members are written even when empty, for example AssetNumber, which NewEnrollmentRequest
  // leaves unset. Each inner pair begins with a string, so the library builds an object from the
  // braces and not an array.
  body["Device"] = Json{{"AssetNumber", Device.AssetNumber}, {"Identifier", Device.Identifier},
                        {"Serial", Device.Serial},           {"Type", Device.Type},
                        {"Model", Device.Model},             {"OsVersion", Device.OsVersion}};
  Json header{{"Language", Header.Language}, {"Mode", Header.Mode}, {"ProtocolRevision", Header.ProtocolRevision}};
  // Left out of the first post, because the id arrives with the first reply.
  PutText(header, "SessionId", Header.SessionID);
  body["Header"] = std::move(header);
  PutText(body, "AssetTag", AssetTag);
  PutValue(body, "OwnerId", OwnerID);
  PutValue(body, "EulaId", EulaID);
  PutValue(body, "EulaAccepted", EulaAccepted);
  PutValue(body, "StagingMode", StagingMode);
  // Invalid UTF-8 typed at a prompt is replaced rather than failing the step.
  return jsonutil::Encode(body);
}

// Token, StagingMode, the EULA and owner answers and the session id stay; a step that must not
// send one of them resets it itself.
void enrollmentRequest::ClearCredentials() {
  Username.clear();
  Password.clear();
  GroupID.clear();
  SamlCompleteURL.clear();
}

enrollmentRequest NewEnrollmentRequest() {
  enrollmentRequest request;
  const std::string kernel = datainterface::KernelVersion();
  const std::string platform = datainterface::Platform();
  request.Device.Identifier = datainterface::GetDeviceID();
  request.Device.Serial = datainterface::GetSerialNumberWithDb();
  request.Device.Type = datainterface::GetPlatformType();
  request.Device.Model = platform;
  // Cuts the kernel release at its first dash: "5.15.0-91-generic" becomes "5.15.0". Without a
  // dash, find gives npos and the whole text is kept. The record's own OsVersion gets the uncut
  // text.
  request.Device.OsVersion = kernel.substr(0, kernel.find('-'));
  request.OsVersion = kernel;
  request.Product = platform;
  return request;
}

}  // namespace enroll
