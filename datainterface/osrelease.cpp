/*
 * Turns an os-release text into an ID, a version and a family, and a family into a package
 * manager. ReadDistribution tries its candidate files in order and hands the first one it can read
 * to ParseOSRelease, which takes three keys and skips other lines. FamilyOf then looks up the ID,
 * and after it the ID_LIKE words, in one fixed table; an empty family means that none of them is
 * listed.
 */
#include "datainterface/osrelease.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>
#include <cctype>
#include <cerrno>
#include <span>
#include <sstream>
#include <utility>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/file.h"

namespace datainterface {
namespace {

// Distribution IDs and the family each belongs to. Derivatives not listed here are found
// through their ID_LIKE entry.
struct FamilyMember {
  std::string_view id;
  std::string_view family;
};

// IDs are compared exactly after ParseOSRelease has lower-cased them, so entries here must be
// lower case.
constexpr FamilyMember kFamilies[] = {
    {"debian", "debian"},  {"ubuntu", "debian"},     {"linuxmint", "debian"},     {"raspbian", "debian"},
    {"pop", "debian"},     {"elementary", "debian"}, {"kali", "debian"},          {"rhel", "rhel"},
    {"centos", "rhel"},    {"rocky", "rhel"},        {"almalinux", "rhel"},       {"ol", "rhel"},
    {"amzn", "rhel"},      {"scientific", "rhel"},   {"cloudlinux", "rhel"},      {"fedora", "fedora"},
    {"sles", "suse"},      {"sled", "suse"},         {"opensuse", "suse"},        {"opensuse-leap", "suse"},
    {"suse", "suse"},      {"opensuse-tumbleweed", "suse"},                       {"slackware", "slackware"},
    {"arch", "arch"},      {"manjaro", "arch"},      {"alpine", "alpine"},        {"gentoo", "gentoo"},
};

// An empty result can stand for "unknown" because no entry has an empty family. The returned view
// points into the constant table and stays valid.
std::string_view KnownFamily(std::string_view id) {
  const auto* found = std::ranges::find(kFamilies, id, &FamilyMember::id);
  return found == std::end(kFamilies) ? std::string_view{} : found->family;
}

std::string_view Trim(std::string_view text) {
  // The carriage return counts as a blank, so a text with CRLF line ends parses the same.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A value as the shell would read it: quotes removed, backslash escapes inside double quotes.
std::string Unquote(std::string_view value) {
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      // The bound keeps a backslash just before the closing quote from pulling that quote in: "a\"
      // gives a\, while "Debi\an" gives Debian.
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

std::string Lower(std::string text) {
  // tolower is defined for unsigned char values and EOF, so the parameter type converts bytes
  // above 127 first.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

Distribution ParseOSRelease(std::string_view text) {
  std::string id, idLike, version;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a further newline, end is npos and substr takes the rest, so an unterminated last
    // line is read too.
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Blanks before the "=" stay in the key, so "ID =x" is passed over. A repeated key overwrites
    // the earlier value.
    const std::string_view key = line.substr(0, equals);
    if (key == "ID") id = Lower(Unquote(line.substr(equals + 1)));
    if (key == "ID_LIKE") idLike = Lower(Unquote(line.substr(equals + 1)));
    if (key == "VERSION_ID") version = Unquote(line.substr(equals + 1));
  }
  // The default is not in the family table, so the family then depends on ID_LIKE alone.
  if (id.empty()) id = "linux";
  std::string family = FamilyOf(id, idLike);
  return {std::move(id), std::move(family), std::move(version)};
}

std::string FamilyOf(std::string_view id, std::string_view idLike) {
  if (const auto family = KnownFamily(id); !family.empty()) return std::string(family);
  std::istringstream words{std::string(idLike)};
  // The order of the words decides: for an unlisted ID, "rhel fedora" gives rhel and "fedora rhel"
  // gives fedora.
  for (std::string word; words >> word;) {
    if (const auto family = KnownFamily(word); !family.empty()) return std::string(family);
  }
  return "";
}

std::string PackageManagerOf(std::string_view family) {
  if (family == "debian") return "dpkg";
  if (family == "rhel" || family == "fedora" || family == "suse" || family == "slackware") return "rpm";
  return "";
}

errorutil::Result<Distribution> ReadDistribution(std::initializer_list<std::string_view> files) {
  static constexpr std::string_view kDefaultFiles[] = {"/etc/os-release", "/usr/lib/os-release"};
  std::span<const std::string_view> candidates(files.begin(), files.size());
  if (candidates.empty()) candidates = kDefaultFiles;
  std::string lastError;
  for (std::string_view path : candidates) {
    // Close-on-exec: a program started by another task meanwhile never inherits it.
    const sysutil::File file(open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC));
    auto [text, err] = file ? sysutil::ReadAll(file.Fd()) : errorutil::Result<std::string>{};
    if (!file || err) {
      // Each failure replaces the one before, so the final error names just the last file tried.
      lastError = fmt::format("{}: {}", path, file ? err.Text() : errorutil::SystemErrorText(errno));
      continue;
    }
    return {ParseOSRelease(text), {}};
  }
  return {{}, errorutil::Errorf("reading os-release", "{}", lastError)};
}

}  // namespace datainterface
