#pragma once
// The distribution as the os-release file describes it, and the family and native package
// manager that follow from it.

#include <initializer_list>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

struct Distribution {
  std::string platform;  // os-release ID, e.g. "ubuntu"; "linux" when the file names none
  std::string family;    // e.g. "debian", "rhel", "suse"; "" when the distribution is unknown
  std::string version;   // os-release VERSION_ID, e.g. "22.04"; "" when the file names none
};

// Reads an os-release text: KEY=value lines, values bare or in single or double quotes.
Distribution ParseOSRelease(std::string_view text);

// The family of a distribution: its own ID if known, else the first known entry of ID_LIKE.
std::string FamilyOf(std::string_view id, std::string_view idLike);

// "dpkg" for the debian family, "rpm" for rhel, fedora, suse and slackware, else "".
std::string PackageManagerOf(std::string_view family);

// Reads the first readable of the given os-release files ("/etc/os-release", then
// "/usr/lib/os-release" when none are given).
errorutil::Result<Distribution> ReadDistribution(std::initializer_list<std::string_view> files = {});

}  // namespace datainterface
