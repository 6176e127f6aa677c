/*
 * Keeps a map from registration names to certificate paths as JSON text in a single database row.
 * A change initializes the handle, takes the process-wide lock, reads the row, decodes it, alters
 * one name and writes the whole text back. The row exists only while it has entries: saving
 * inserts it when there is none, and removing the last name deletes it.
 */
#include "qenDuvoAgent/agent/certpaths.h"

#include "databaseutil/records.h"
#include "databaseutil/records_json.h"
#include "logger/logger.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace agent {
namespace {

using databaseutil::kNonDuvoCertPathsKey;

// Each change reads, changes and writes the row: two at once would lose one of them.
std::mutex gRegistry;

// Tells three cases apart: no row (empty, true), a text (filled, true) and a row of another type
// (empty, false). Callers must test isText first, or the third case looks like the first.
struct Stored {
  std::string text;  // empty when there is no row
  bool isText = true;
};

// A row that cannot be read counts as none.
Stored ReadStored(databaseutil::IDBHandleFactory& handle) {
  auto [record, err] = handle.Read(kNonDuvoCertPathsKey);
  // After any read error a save goes on to Insert, and a removal ends with nothing to do.
  if (err) {
    logger::D("reading {}: {}", kNonDuvoCertPathsKey, err);
    return {};
  }
  // Two checks in a row: the record must be a key-value pair, and its value must be a string.
  const auto* pair = std::get_if<databaseutil::KeyValue>(&record);
  const auto* text = pair != nullptr ? std::get_if<std::string>(&pair->value) : nullptr;
  if (text == nullptr) return {{}, false};
  return {*text, true};
}

errorutil::Result<databaseutil::CertPathsInfo> Decode(const std::string& text) {
  // Covers both steps, since malformed text throws in parse and a wrong shape throws in get.
  try {
    return {nlohmann::json::parse(text).get<databaseutil::CertPathsInfo>(), {}};
  } catch (const nlohmann::json::exception& err) {
    return {{}, errorutil::Error(err.what())};
  }
}

std::string Encode(const databaseutil::CertPathsInfo& info) { return nlohmann::json(info).dump(); }

databaseutil::KeyValue Row(std::string json) { return {kNonDuvoCertPathsKey, std::move(json)}; }

}  // namespace

errorutil::Result<std::string> createCertPathsJSON(const std::string& name,
                                                   const std::vector<std::string>& paths,
                                                   const std::string& stored) {
  databaseutil::CertPathsInfo info;
  // Empty text is not valid JSON, so it skips the decoding and starts from an empty map.
  if (!stored.empty()) {
    auto [decoded, err] = Decode(stored);
    if (err) return {{}, errorutil::Wrap("createCertPathsJSON", err)};
    info = std::move(decoded);
  }
  // Replaces the name's whole list and does not merge: saving /d over /b and /a leaves only /d.
  info.Paths[name] = paths;
  return {Encode(info), {}};
}

errorutil::Error saveCertificatePaths(const std::string& name, const std::vector<std::string>& paths,
                                      databaseutil::IDBHandleFactory& handle) {
  constexpr std::string_view kPrefix = "saveCertificatePaths";
  if (auto err = handle.Initialize()) return errorutil::Wrap(kPrefix, err);
  // Held until the function returns, so that the read and the write below form one step.
  std::lock_guard lock(gRegistry);
  const Stored stored = ReadStored(handle);
  if (!stored.isText) return errorutil::Errorf("createCertPathsJSON", "corrupt value in DB");
  auto [json, err] = createCertPathsJSON(name, paths, stored.text);
  if (err) return errorutil::Wrap(kPrefix, err);
  err = stored.text.empty() ? handle.Insert(Row(std::move(json))) : handle.Update(Row(std::move(json)));
  // Success comes through here too, so Wrap has to leave an empty error empty.
  return errorutil::Wrap(kPrefix, err);
}

errorutil::Error removeCertificatePaths(const std::string& name, databaseutil::IDBHandleFactory& handle) {
  constexpr std::string_view kPrefix = "removeCertificatePaths";
  if (auto err = handle.Initialize()) return errorutil::Wrap(kPrefix, err);
  std::lock_guard lock(gRegistry);
  const Stored stored = ReadStored(handle);
  if (!stored.isText) return errorutil::Errorf(kPrefix, "corrupt value in DB");
  if (stored.text.empty()) return {};
  auto [info, err] = Decode(stored.text);
  if (err) return errorutil::Wrap(kPrefix, err);
  // An unknown name changes nothing, and the same content is written back. With alpha and zeta
  // stored, removing alpha updates the row and then removing zeta deletes it.
  info.Paths.erase(name);
  if (info.Paths.empty()) return errorutil::Wrap(kPrefix, handle.Delete(kNonDuvoCertPathsKey));
  return errorutil::Wrap(kPrefix, handle.Update(Row(Encode(info))));
}

}  // namespace agent
