#pragma once
// The CertificateList kind: every ".crt" and ".pem" file in the agent's certificate folder and
// in the folders that local programs registered ("NonDuvoCertPaths"), with its certificate text
// and a summary of its first certificate. Natively only.
//
// The folders belong to the service account or to whoever registered them, and the sample runs
// raised: files are opened only through the root-safe interface (no link, regular files only,
// at most kMaxCertificateFileBytes), and from a registered folder only the certificate blocks
// that parse are sent, never other content of the file.

#include <memory>
#include <string>
#include <vector>

#include "databaseutil/handle.h"
#include "qenDuvoAgent/sampler/record.h"

namespace sampler {

inline constexpr size_t kMaxCertificateFileBytes = 1 << 20;

struct certificateEntry {
  std::string Data;
  int32_t ID = 0;  // the file's position in the file list, from 1
};

struct certificateInformation {
  std::string CommonName;  // the whole subject
  std::string Thumbprint;
  bool IsIdentity = false;
  std::string CreatedAt;  // the file's status-change time, UTC
  std::string UpdatedAt;  // the sampling time, local
};

// A certificate file and whether its folder is one that was registered.
struct certificateFile {
  std::string path;
  bool registered = false;
};

// "2024-02-29T10:20:30Z" for UTC, else with the zone's offset ("+01:00").
std::string RFC3339(time_t seconds, bool utc);

class certificateListSample final : public sampler {
 public:
  errorutil::Error collectNatively() override;
  errorutil::Error collectUsingOSQuery(const std::string&) override { return errorutil::ErrNoOSQuerySupport; }
  nlohmann::ordered_json ToJSON() const override;

  // The agent's folder first, then each registered folder not seen before (compared as text).
  // With an error, the folders found before it. Errors carry "findCertSamplingPaths".
  errorutil::Result<std::vector<std::string>> findCertSamplingPaths();
  // Every file of the folders ending in one of the extensions: folder by folder, extension by
  // extension, by name; folders after the first are the registered ones.
  static std::vector<certificateFile> getCertificateList(const std::vector<std::string>& folders,
                                                         const std::vector<std::string>& extensions);
  struct certificateData {
    certificateEntry entry;
    certificateInformation information;
  };
  static errorutil::Result<certificateData> getCertificateData(size_t index, const certificateFile& file);

  std::vector<certificateEntry> CertificateEntries;
  std::vector<certificateInformation> CertificateInformationList;
  std::string ApplicationPackageID;
  std::string UserID;

 private:
  errorutil::Error collect();
  std::unique_ptr<databaseutil::IDBHandleFactory> store_;
};

}  // namespace sampler
