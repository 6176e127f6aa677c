// The snap source of the application list: "snap list" for names and versions, "snap info"
// for each snap's id and installed size.
#include <charconv>

#include "commonUtils/processutil/lookpath.h"
#include "datainterface/command.h"
#include "logger/logger.h"
#include "qenDuvoAgent/sampler/applist.h"
#include "qenDuvoAgent/sampler/tabrecords.h"
#include "qenDuvoAgent/sampler/text.h"

namespace sampler {
namespace {

// Fills the snap's identifier and installed size from "snap info"; what cannot be read stays.
void collectSnapInfo(applicationEntry& entry, const std::string& snap) {
  // Runs "snap info" for the name already in the entry. A failed run or unreadable output returns
  // early with the entry unchanged, so the snap is still listed by name and version.
  auto [out, err] = datainterface::runCommand(snap, {"info", entry.Name});
  if (err) return;
  auto [records, readErr] = ReadTabRecords(out);
  if (readErr) return;
  for (const auto& record : records) {
    // A record has at least one field, so front() is valid. A line without tabs is one field
    // holding the whole line, which is then split at spaces.
    const std::vector<std::string> words = Words(record.front());
    if (words.size() < 2) continue;
    if (words[0].find("snap-id:") != std::string::npos) entry.Identifier = words[1];
    // The size is the fourth of at least five words: "installed: 2.61 (16202) 46MB -" gives
    // words[3] = "46MB".
    if (words[0].find("installed:") != std::string::npos && words.size() > 4) entry.DynamicSize = parseSnapSize(words[3]);
  }
}

}  // namespace

// Multiplies the first run of digits by the unit found in the text, or by 1 without a unit. "46MB"
// gives 46 * 1048576 = 48234496; text without digits gives 0.
int64_t parseSnapSize(std::string_view text) {
  const size_t start = text.find_first_of("0123456789");
  if (start == std::string_view::npos) return 0;
  const size_t end = text.find_first_not_of("0123456789", start);
  const std::string_view digits = text.substr(start, end - start);
  int64_t factor = 1;
  if (text.find("KB") != std::string_view::npos) {
    factor = 1024;
  } else if (text.find("MB") != std::string_view::npos) {
    factor = 1048576;
  } else if (text.find("GB") != std::string_view::npos) {
    factor = 1073741824;
  }
  int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The limit is checked by division because the product itself could overflow. With "GB" the
  // largest accepted value is 8589934591; anything above gives 0, as do digits too long for
  // int64_t.
  if (ec != std::errc{} || value > INT64_MAX / factor) return 0;
  return value * factor;
}

errorutil::Error applicationListSample::collectSnapSample() {
  constexpr std::string_view kPrefix = "collectSnapSample";
  auto [snap, findErr] = processutil::FindAppPath({"snap", "/bin/snap", "/usr/bin/snap"});
  // A failed lookup is only logged; the command is still tried, and its error is the one returned.
  if (findErr) logger::D("collectSnapSample: {}", findErr);
  auto [out, err] = datainterface::runCommand(snap, {"list"});
  if (err) return errorutil::Wrap(kPrefix, err);
  auto [records, readErr] = ReadTabRecords(out);
  if (readErr) return errorutil::Errorf(kPrefix, "reading the snap list: {}", readErr);
  // Record 0 holds the column headings. Starting at 1 also makes empty output a success with no
  // entries.
  for (size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string> words = Words(records[i].front());
    // One line with fewer than two words ends the whole collection with an error, but entries
    // appended before it stay in ApplicationEntries.
    if (words.size() < 2) return errorutil::Errorf(kPrefix, "inconsistent snap info string: {}", records[i].front());
    applicationEntry entry{.Name = words[0], .Version = words[1]};
    collectSnapInfo(entry, snap);
    ApplicationEntries.push_back(std::move(entry));
  }
  return {};
}

}  // namespace sampler
