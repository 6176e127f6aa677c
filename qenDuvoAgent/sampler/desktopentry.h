#pragma once
// A reader of desktop entries (INI text): "[section]" lines, "key=value" lines, and comment
// lines starting with "#" or ";". Keys and sections keep their letter case; blanks around keys
// and values are dropped; a value keeps everything after the first "=".

#include <map>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace sampler {

class desktopEntry {
 public:
  // A line that is none of the above fails the whole text.
  static errorutil::Result<desktopEntry> Parse(std::string_view text);

  // The key's value in the section; "" when either is missing.
  std::string Value(const std::string& section, const std::string& key) const;
  // Whether the value reads as a true boolean: 1, t, true, y, yes, on, in any letter case.
  bool True(const std::string& section, const std::string& key) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

}  // namespace sampler
