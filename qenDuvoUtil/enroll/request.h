#pragma once
// The record that every enrollment step posts, and the server's address of a step.

#include <cstdint>
#include <optional>
#include <string>

namespace enroll {

// Step numbers of the server's enrollment conversation.
enum Step : int32_t {
  kStepFailed = 0,
  kValidateGroupIdentifier = 1,
  kSamlAuthentication = 3,
  kValidateLoginCredentials = 4,
  kValidateOnBehalfOfUsername = 5,
  kConfirmOnBehalfOfUsername = 6,
  kValidateAuthenticationToken = 8,
  kValidateDeviceDetails = 9,
  kValidateEULAAcceptance = 10,
  kCreateAgentInstallUrl = 14,
  kDone = 20,
  kDisplayWelcomeMessage = 21,
  kValidateStagingModeSelector = 23,
  kGetPostSamlEnrollmentStep = 30,
};

// The step's name (the last segment of its URL); "" for a step without one.
std::string_view StepName(int32_t step);

inline constexpr char kSamlCompleteURL[] = "qenduvo://samlauth?";
inline constexpr char kStepPath[] = "/DeviceServices/Enrollment/SkelmarEnroll.sxk/";

struct deviceInfo {
  std::string AssetNumber;
  std::string Identifier;
  std::string Serial;
  int32_t Type = 0;
  std::string Model;
  std::string OsVersion;
};

struct requestHeader {
  std::string Language = "en";
  std::string Mode = "Native";
  int32_t ProtocolRevision = 9;
  std::string SessionID;
};

struct enrollmentRequest {
  std::string GroupID;
  std::string Username;
  std::string Password;
  std::string Token;
  std::string Oem;
  std::string OsVersion;
  std::string Product;
  std::string SamlCompleteURL;
  deviceInfo Device;
  requestHeader Header;
  std::string AssetTag;
  std::optional<int32_t> OwnerID;
  std::optional<int32_t> EulaID;
  std::optional<bool> EulaAccepted;
  std::optional<int32_t> StagingMode;

  // The JSON text posted, members in the server's order; empty texts and unset values left out.
  std::string Serialize() const;
  // Empties the four members that most steps clear.
  void ClearCredentials();
};

// A fresh record with this device's identity and facts.
enrollmentRequest NewEnrollmentRequest();

}  // namespace enroll
