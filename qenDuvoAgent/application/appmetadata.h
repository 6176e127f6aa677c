#pragma once
// One application action as the device gateway sends it, and the kept copy of it in the
// managed-app metadata cache: the same JSON in both places.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace application {

// The actions of a record ("action").
inline constexpr std::string_view kActionInstall = "INSTALL";
inline constexpr std::string_view kActionUpgrade = "UPGRADE";
inline constexpr std::string_view kActionRemove = "REMOVE";

struct Digest {
  std::string Algorithm;  // "algorithm"
  std::string Value;      // "value"
  bool operator==(const Digest&) const = default;
};

struct Source {
  std::string BlobID;  // "BlobId"
  std::string URL;     // "Url"
  std::string Type;    // "type"
  bool operator==(const Source&) const = default;
};

// One installer of the app; only the first one is used.
struct DistributionContent {
  std::vector<Digest> Digests;  // "digests", not read
  std::string FileType;         // "file_type": "LinuxDeb", "LinuxRpm", "LinuxSupportedApp", ...
  std::string Name;             // "name"
  int64_t Size = 0;             // "size"
  std::vector<Source> Sources;  // "sources"; the first one's URL is downloaded
  bool operator==(const DistributionContent&) const = default;
};

struct ExtendedProperties {
  bool RemoveOnUnenroll = false;  // "RemoveOnUnenroll"
  bool DesiredStateMgmt = false;  // "DesiredStateManagement"
  bool operator==(const ExtendedProperties&) const = default;
};

struct DeploymentConfiguration {
  ExtendedProperties Extended;  // "extended_properties"
  bool operator==(const DeploymentConfiguration&) const = default;
};

struct AppInfo {
  std::string AppIdentifier;                              // "app_identifier": row AppID, file name stem
  std::string AppSourceType;                              // "app_source_type": only "Internal" is installed
  std::vector<nlohmann::ordered_json> Dependencies;       // "dependencies", carried along
  DeploymentConfiguration Deployment;                     // "deployment_configuration"
  std::vector<DistributionContent> DistributionContents;  // "distribution_contents"
  std::string InternalVersion;                            // "internal_version"
  std::string Name;                                       // "name"
  std::string PackageIdentifier;                          // "package_identifier": row PackageID
  std::string FileHash;                                   // "file_hash": upper-case hex SHA-256, may be empty
  std::string Version;                                    // "version"
  std::string VersionIdentifier;                          // "version_identifier"
  // Read from the downloaded installer; never serialised.
  std::string parsedPackageID;
  std::string parsedVersion;
  bool operator==(const AppInfo&) const = default;
};

// The server's status object, carried along unread.
struct AppActionStatus {
  std::string Code;    // "code"
  std::string Reason;  // "reason"
  bool operator==(const AppActionStatus&) const = default;
};

struct AppMetaData {
  AppInfo App;             // "app"
  AppActionStatus Status;  // "status"
  std::string ActionType;  // "action": kActionInstall, kActionUpgrade or kActionRemove
  std::string appPath;     // the downloaded installer; never serialised
  bool operator==(const AppMetaData&) const = default;
};

// The record as compact JSON under the keys above, in that order, without the unserialised
// fields.
std::string EncodeAppMetaData(const AppMetaData& record);

// Decoding matches member names without regard to letter case; a missing or null member
// leaves the field empty; a member of the wrong kind fails with "decoding the JSON: ...".
errorutil::Result<AppMetaData> DecodeAppMetaData(std::string_view text);
// A JSON list of records (the apps query's reply); null is the empty list, an empty text fails.
errorutil::Result<std::vector<AppMetaData>> DecodeAppMetaDataList(std::string_view text);

}  // namespace application
