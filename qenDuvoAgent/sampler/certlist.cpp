/*
 * Collects certificates from the agent's own folder and from folders registered in the store, and
 * reports the PEM text and a summary of each file. collect leads the way: findCertSamplingPaths
 * gives the folders, getCertificateList the files in them, and getCertificateData reads and parses
 * one file at a time. Each file carries a mark telling whether its folder was a registered one,
 * which decides how much of its text is sent. A file that fails is logged and left out without
 * ending the collection.
 */
#include "qenDuvoAgent/sampler/certlist.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/sysutil/safe_path.h"
#include "databaseutil/records_json.h"
#include "datainterface/genericdata.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "qenDuvoAgent/sampler/x509summary.h"

namespace sampler {
namespace {

constexpr std::string_view kCertificateLabel = "CERTIFICATE";

// The file's content and status, read without following a link and only from a regular file.
struct OpenedFile {
  std::string text;
  struct stat status{};
  bool hasStatus = false;
};

errorutil::Result<OpenedFile> ReadCertificateFile(const std::string& path) {
  const std::string prefix = "reading " + path;
  auto [file, err] = sysutil::OpenFile(path, O_RDONLY);
  if (err) return {{}, errorutil::Wrap(prefix, err)};
  // The limit keeps a huge file from being read into memory whole.
  auto [text, readErr] = sysutil::ReadAtMost(file.Fd(), kMaxCertificateFileBytes);
  if (readErr) return {{}, errorutil::Wrap(prefix, readErr)};
  OpenedFile opened{std::move(text)};
  // The status is taken from the open descriptor, so it belongs to the file that was read even if
  // the path has been replaced since. A failure here is not an error; the times then fall back to
  // the current time.
  opened.hasStatus = fstat(file.Fd(), &opened.status) == 0;
  return {std::move(opened), {}};
}

// The file's text when it holds certificates only and comes from the agent's folder; else its
// certificate blocks again in PEM form (from a registered folder only those that parse).
std::string CertificateText(const std::string& text, const std::vector<PEMBlock>& blocks, bool registered) {
  const bool onlyCertificates =
      std::ranges::all_of(blocks, [](const PEMBlock& block) { return block.label == kCertificateLabel; });
  // The text goes out unchanged only in this case. A private key stored beside a certificate is
  // dropped below, and for registered folders so is any text outside the blocks.
  if (onlyCertificates && !registered) return text;
  std::string data;
  for (const auto& block : blocks) {
    if (block.label != kCertificateLabel) continue;
    // A block from the agent's own folder is kept even when it does not parse.
    if (registered && SummarizeCertificate(block.bytes).err) continue;
    data += EncodePEM(block);
  }
  return data;
}

}  // namespace

std::string RFC3339(time_t seconds, bool utc) {
  std::tm parts{};
  if (utc) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  // tm_year counts from 1900 and tm_mon from 0.
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                                 parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  const long offset = utc ? 0 : parts.tm_gmtoff;
  if (offset == 0) return text + "Z";
  // The sign is set aside before dividing, so that hours and minutes both come out positive: an
  // offset of -12600 seconds is 210 minutes and gives "-03:30". A local zone with offset 0 has
  // already returned with "Z".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return text + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// The folder list is usable even when an error comes with it, as it then holds at least the
// agent's own folder.
errorutil::Result<std::vector<std::string>> certificateListSample::findCertSamplingPaths() {
  constexpr std::string_view kPrefix = "findCertSamplingPaths";
  // The agent's folder has to stay first, because getCertificateList takes every later position as
  // a registered folder.
  std::vector<std::string> folders = {datainterface::GetDuvoCertsPath()};
  if (auto err = store_->Initialize()) return {folders, errorutil::Wrap(kPrefix, err)};
  auto [value, readErr] = databaseutil::ReadAs<std::string>(*store_, databaseutil::kNonDuvoCertPathsKey);
  if (readErr) logger::D("findCertSamplingPaths: {}", readErr);
  // A value that cannot be read is treated like one that was not stored: no error, only the
  // agent's folder.
  if (readErr || value.empty()) return {folders, {}};
  databaseutil::CertPathsInfo registered;
  try {
    registered = nlohmann::json::parse(value).get<databaseutil::CertPathsInfo>();
  } catch (const nlohmann::json::exception& e) {
    return {folders, errorutil::Errorf(kPrefix, "{}", e.what())};
  }
  // Starting with the agent's folder keeps it from being listed again as a registered one.
  std::set<std::string> seen = {folders.front()};
  for (const auto& [name, paths] : registered.Paths) {
    for (const auto& path : paths) {
      if (seen.insert(path).second) folders.push_back(path);
    }
  }
  return {folders, {}};
}

std::vector<certificateFile> certificateListSample::getCertificateList(const std::vector<std::string>& folders,
                                                                       const std::vector<std::string>& extensions) {
  std::vector<certificateFile> files;
  for (size_t i = 0; i < folders.size(); ++i) {
    for (const auto& extension : extensions) {
      auto [paths, err] = filesystemutil::GetFileList(folders[i], "*." + extension);
      if (err) {
        logger::D("getCertificateList: path: {}, ext: {}, error: {}", folders[i], extension, err);
        continue;
      }
      // Position 0 is the agent's folder, so files from there are not marked as registered.
      for (auto& path : paths) files.push_back({std::move(path), i > 0});
    }
  }
  return files;
}

errorutil::Result<certificateListSample::certificateData> certificateListSample::getCertificateData(
    size_t index, const certificateFile& file) {
  constexpr std::string_view kPrefix = "getCertificateData";
  const time_t now = std::time(nullptr);
  auto [opened, err] = ReadCertificateFile(file.path);
  if (err) return {{}, err};
  const std::vector<PEMBlock> blocks = DecodePEMBlocks(opened.text);
  if (blocks.empty()) return {{}, errorutil::Errorf(kPrefix, "failed to decode PEM data of {}", file.path)};
  // The first block alone supplies subject, thumbprint and identity flag, although the data may
  // hold further certificates. If it does not parse, the whole file is given up.
  auto [summary, parseErr] = SummarizeCertificate(blocks.front().bytes);
  if (parseErr) return {{}, errorutil::Errorf(kPrefix, "{}: {}", file.path, parseErr)};
  certificateData data;
  // The id is the file's place in the list counted from 1, so a failed file leaves a gap: of three
  // files with a bad second one, ids 1 and 3 remain.
  data.entry = {CertificateText(opened.text, blocks, file.registered), static_cast<int32_t>(index + 1)};
  // The creation time is the file's last status change in UTC, or the current local time if there
  // is no status; the update time is the time of this collection.
  data.information = {std::move(summary.subject), std::move(summary.thumbprint), summary.isIdentity,
                      opened.hasStatus ? RFC3339(opened.status.st_ctim.tv_sec, true) : RFC3339(now, false),
                      RFC3339(now, false)};
  return {std::move(data), {}};
}

errorutil::Error certificateListSample::collect() {
  // The handle is opened on first use and kept for later collections; one that is already set is
  // used as it is.
  if (!store_) {
    auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
    if (err) return err;
    store_ = std::move(handle);
  }
  auto [folders, pathsErr] = findCertSamplingPaths();
  if (pathsErr) logger::W("certificateListSample.collect: defaulting to sampling only Duvo paths, error: {}", pathsErr);
  const std::vector<certificateFile> files = getCertificateList(folders, {"crt", "pem"});
  if (files.empty()) {
    logger::I("certificateListSample.collect: empty list received, probably no certificates installed on device");
    // An empty list is a success only if the folders could be determined; otherwise the error
    // explains why nothing was found.
    return pathsErr;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    auto [data, err] = getCertificateData(i, files[i]);
    if (err) {
      logger::W("certificateListSample.collect: {}", err);
      continue;
    }
    // Both lists grow together, so the same position in each describes the same file.
    CertificateEntries.push_back(std::move(data.entry));
    CertificateInformationList.push_back(std::move(data.information));
  }
  ApplicationPackageID = datainterface::GetBundleID();
  return {};
}

errorutil::Error certificateListSample::collectNatively() {
  return errorutil::Wrap("certificateListSample.collectNatively", collect());
}

nlohmann::ordered_json certificateListSample::ToJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (!CertificateEntries.empty()) {
    // The reference is used up before the next key is added, since an ordered object may move its
    // values when it grows. An empty list leaves its key out altogether.
    auto& entries = json["certificate_entries"] = nlohmann::ordered_json::array();
    for (const auto& certificate : CertificateEntries) {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      PutNonZero(entry, "data", certificate.Data);
      PutNonZero(entry, "id", certificate.ID);
      entries.push_back(std::move(entry));
    }
  }
  if (!CertificateInformationList.empty()) {
    auto& list = json["certificate_information_list"] = nlohmann::ordered_json::array();
    for (const auto& information : CertificateInformationList) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      PutNonZero(item, "common_name", information.CommonName);
      PutNonZero(item, "thumbprint", information.Thumbprint);
      PutNonZero(item, "is_identity", information.IsIdentity);
      PutNonZero(item, "created_at", information.CreatedAt);
      PutNonZero(item, "updated_at", information.UpdatedAt);
      list.push_back(std::move(item));
    }
  }
  PutNonZero(json, "application_package_id", ApplicationPackageID);
  PutNonZero(json, "user_id", UserID);
  return json;
}

}  // namespace sampler
