/*
 * Answers each fact from one of two sources: the os-release data through ReadDistribution, or the
 * kernel through uname. FromDistribution and ReadKernelInfo hold the access to them, while the
 * public functions pick a field and choose the fallback and log prefix.
 */
#include "datainterface/hostfacts.h"

#include <sys/utsname.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "datainterface/osrelease.h"
#include "logger/logger.h"

namespace datainterface {
namespace {

errorutil::Result<utsname> ReadKernelInfo() {
  utsname info{};
  // errno is read at once, before another call can overwrite it.
  if (uname(&info) != 0) return {{}, errorutil::StepError("reading kernel information", errno)};
  return {info, {}};
}

// One fact of the distribution; when os-release cannot be read, a W entry under `prefix`
// and the fallback.
std::string FromDistribution(std::string_view prefix, std::string_view fallback,
                             std::string (*fact)(const Distribution&)) {
  auto [distribution, err] = ReadDistribution();
  if (err) {
    logger::W("{}: {}", prefix, err);
    return std::string(fallback);
  }
  return fact(distribution);
}

}  // namespace

std::string Platform() {
  return FromDistribution("datainterface.Platform", "Linux",
                          [](const Distribution& d) { return d.platform; });
}

std::string PlatformFamily() {
  return FromDistribution("datainterface.PlatformFamily", "Linux",
                          [](const Distribution& d) { return d.family; });
}

std::string KernelVersion() {
  auto [info, err] = ReadKernelInfo();
  if (err) {
    logger::W("datainterface.KernelVersion: {}", err);
    return "0.0.0.0";
  }
  return info.release;
}

std::string HostName() {
  auto [info, err] = ReadKernelInfo();
  if (err) {
    // An E entry where the other facts log a W: no substitute name is returned, just an empty
    // text.
    logger::E("datainterface.HostName: {}", err);
    return "";
  }
  return info.nodename;
}

std::string GetDeviceFriendlyName() { return HostName(); }

std::string DefaultPackageManager() {
  // Asks by family and not by platform, so distributions of one family get the same package
  // manager.
  return FromDistribution("datainterface.DefaultPackageManager", "",
                          [](const Distribution& d) { return PackageManagerOf(d.family); });
}

}  // namespace datainterface
