#include "datainterface/hostfacts.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

#include "datainterface/osrelease.h"
#include "logger/logger.h"

namespace datainterface {
namespace {

errorutil::Result<utsname> ReadKernelInfo() {
  utsname info{};
  if (uname(&info) != 0) return {{}, errorutil::Errorf("reading kernel information", "{}", std::strerror(errno))};
  return {info, {}};
}

}  // namespace

std::string Platform() {
  auto [distribution, err] = ReadDistribution();
  if (err) {
    logger::W("datainterface.Platform: {}", err);
    return "Linux";
  }
  return distribution.platform;
}

std::string PlatformFamily() {
  auto [distribution, err] = ReadDistribution();
  if (err) {
    logger::W("datainterface.PlatformFamily: {}", err);
    return "Linux";
  }
  return distribution.family;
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
    logger::E("datainterface.HostName: {}", err);
    return "";
  }
  return info.nodename;
}

std::string GetDeviceFriendlyName() { return HostName(); }

std::string DefaultPackageManager() {
  auto [distribution, err] = ReadDistribution();
  if (err) {
    logger::W("datainterface.DefaultPackageManager: {}", err);
    return "";
  }
  return PackageManagerOf(distribution.family);
}

}  // namespace datainterface
