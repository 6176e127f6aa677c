#include "qenDuvoAgent/sampler/hostinfo.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <map>
#include <optional>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/file.h"
#include "datainterface/genericdata.h"
#include "datainterface/osrelease.h"

namespace sampler {
namespace {

errorutil::Result<MemoryStats> ReadMemory() {
  sysutil::File file(::open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
  if (!file) return {{}, errorutil::StepError("opening /proc/meminfo", errno)};
  auto [text, err] = sysutil::ReadAll(file.Fd());
  if (err) return {{}, errorutil::Wrap("reading /proc/meminfo", err)};
  return ParseMemInfo(text);
}

errorutil::Result<HostFacts> ReadHost() {
  utsname kernel{};
  if (::uname(&kernel) != 0) return {{}, errorutil::StepError("reading kernel information", errno)};
  auto [distribution, err] = datainterface::ReadDistribution();
  if (err) return {{}, err};
  return {HostFacts{kernel.nodename, distribution.platform, distribution.family, distribution.version,
                    kernel.release, kernel.machine},
          {}};
}

errorutil::Result<DiskUsage> ReadUsage(const std::string& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return {{}, errorutil::StepError("statvfs " + path, errno)};
  return {DiskUsage{static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize, static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize},
          {}};
}

}  // namespace

errorutil::Result<MemoryStats> ParseMemInfo(std::string_view text) {
  std::map<std::string_view, uint64_t, std::less<>> values;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view number = line.substr(colon + 1);
    number.remove_prefix(std::min(number.find_first_not_of(' '), number.size()));
    uint64_t value = 0;
    const auto [rest, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc{}) continue;
    // Sizes are in kB; the huge-page lines are counts.
    if (std::string_view(rest, static_cast<size_t>(number.data() + number.size() - rest)).starts_with(" kB")) {
      value *= 1024;
    }
    values.emplace(line.substr(0, colon), value);
  }
  const auto get = [&](std::string_view key) {
    const auto it = values.find(key);
    return it == values.end() ? std::optional<uint64_t>{} : it->second;
  };
  MemoryStats stats;
  const auto total = get("MemTotal");
  if (!total) return {{}, errorutil::Errorf("parsing /proc/meminfo", "no MemTotal")};
  stats.total = *total;
  if (const auto available = get("MemAvailable")) {
    stats.available = *available;
  } else {
    stats.available = get("MemFree").value_or(0) + get("Buffers").value_or(0) + get("Cached").value_or(0);
  }
  stats.hugePagesTotal = get("HugePages_Total").value_or(0);
  stats.hugePagesFree = get("HugePages_Free").value_or(0);
  return {stats, {}};
}

const HostInfoReader& SystemHostInfo() {
  static const HostInfoReader reader{ReadMemory,
                                     ReadHost,
                                     ReadUsage,
                                     datainterface::GetSerialNumberWithDb,
                                     datainterface::ListNetInterfaces,
                                     OpenNL80211,
                                     [] { return std::chrono::system_clock::now(); }};
  return reader;
}

}  // namespace sampler
