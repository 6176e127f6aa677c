#include "qenDuvoAgent/sampler/desktopentry.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "qenDuvoAgent/sampler/text.h"

namespace sampler {

errorutil::Result<desktopEntry> desktopEntry::Parse(std::string_view text) {
  desktopEntry entry;
  std::string section;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return {{}, errorutil::Errorf("line " + std::to_string(number), "unclosed section: {}", line)};
      section = Trimmed(line.substr(1, line.size() - 2));
      entry.sections_[section];
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)).empty()) {
      return {{}, errorutil::Errorf("line " + std::to_string(number), "key-value delimiter not found: {}", line)};
    }
    entry.sections_[section][std::string(Trimmed(line.substr(0, equals)))] = Trimmed(line.substr(equals + 1));
  }
  return {std::move(entry), {}};
}

std::string desktopEntry::Value(const std::string& section, const std::string& key) const {
  const auto found = sections_.find(section);
  if (found == sections_.end()) return {};
  const auto value = found->second.find(key);
  return value == found->second.end() ? std::string() : value->second;
}

bool desktopEntry::True(const std::string& section, const std::string& key) const {
  std::string value = Value(section, key);
  std::ranges::transform(value, value.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "true", "y", "yes", "on"};
  return std::ranges::find(kTrue, value) != kTrue.end();
}

}  // namespace sampler
