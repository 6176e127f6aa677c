#pragma once
// Device samples: collection of the sample kinds and their transmission as one document.

#include <cstdint>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/records.h"

namespace sampler {

// Kind of a device sample; All (10) in a request means every kind.
enum class SampleType : int32_t {
  Memory = 0,
  SystemV4 = 1,
  NetworkAdapter = 2,
  NetworkWLANV2 = 3,
  DeviceCapability = 4,
  ProfileList = 5,
  CertificateList = 6,
  ApplicationListV2 = 7,
  SecurityInformation = 8,
  ManagedAppList = 9,
  All = 10,
};

// Collects the listed kinds (empty, or All first: every kind) and posts them as one signed
// document. Errors carry "sampler.CollectAndTransmitSample".
errorutil::Error CollectAndTransmitSample(const std::vector<SampleType>& types);

// Marks managed apps whose package is gone as "ManagedButUninstalled".
void ScanManagedApps();

// The package name of a managed app's row: "ParsedPackageID" of its VarData when that is a
// JSON object of texts, else its PackageID.
std::string getPackageIDFromVarData(const databaseutil::ManagedAppInfo& row);

}  // namespace sampler
