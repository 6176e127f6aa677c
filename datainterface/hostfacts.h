#pragma once
// Facts about the host that both programs report: distribution, family, kernel, host name
// and the native package manager. Each call asks the system anew and never fails: a fact
// that cannot be read is logged and replaced by its fallback.

#include <string>

namespace datainterface {

std::string Platform();               // os-release ID, e.g. "ubuntu"; "Linux" on failure
std::string PlatformFamily();         // e.g. "debian", "rhel"; "Linux" on failure
std::string KernelVersion();          // kernel release; "0.0.0.0" on failure
std::string HostName();               // "" on failure
std::string GetDeviceFriendlyName();  // the host name, sent as the device's friendly name
std::string DefaultPackageManager();  // "dpkg", "rpm" or ""

}  // namespace datainterface
