#pragma once
// The command record of one drain and the steps that fill and carry it out. One record serves
// a whole drain: each fetch folds the last command's outcome into its request and refills it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/httputil/headers.h"

namespace commandprocessor {

enum CommandStatus : int { kStatusNone = 0, kSucceeded = 1, kFailed = 2 };

enum commandType : int {
  DeviceWipe = 2,
  DeviceInfoQuery = 3,
  LockDevice = 4,
  AppListQuery = 5,
  CertificateListQuery = 6,
  InstallProfile = 7,
  ProfileListQuery = 8,
  RemoveProfile = 10,
  SecurityInfoQuery = 12,
  EnterpriseWipe = 15,
  RestartDevice = 32,
  RestartDeviceToo = 42,
  UserInfoUpdate = 94,
  StartRemoteManagement = 128,
  RegisterRemoteManagement = 129,
  SyncSensorCommand = 143,
};

enum contentType : int { kContentNone = 0, kContentFile = 1, kContentJSON = 2 };

constexpr int64_t kUnauthorized = 401;

struct deviceCommand {
  int status = kStatusNone;
  int type = 0;
  int content = kContentNone;
  int64_t jobID = 0;
  int64_t httpStatus = 0;
  std::string uuid;
  std::string filePath;
  std::string payload;
  std::string currentUser;
  std::string currentLocationGroup;
  std::vector<std::string> versionIDs;

  // Fetches the next command; false when there is none (the queue is empty, or the error).
  errorutil::Result<bool> fetchCommand(const std::string& endpoint, std::string_view deviceID);
  // The fetch body, with the pending uuid and status; the uuid is cleared.
  std::string composeRequest(std::string_view deviceID);
  // Clears the command fields and names a new body file.
  void reset();
  void classifyResponseHeader(const httputil::Headers& headers);
  errorutil::Error parseResponse(std::string_view body);
  // Carries out the command: true when it succeeded; false without an error for a type that
  // is not known.
  errorutil::Result<bool> processCommand();
};

// Where body files are kept: "<cache>/Commands".
std::string CommandsDirectory();

errorutil::Result<bool> saveResponse(const std::string& path, std::string_view body);

}  // namespace commandprocessor
