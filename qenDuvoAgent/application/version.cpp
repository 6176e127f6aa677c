/*
 * Orders package versions by epoch, then version, then release, where the first difference
 * decides. Split cuts both strings into views of the caller's text, so nothing is copied. The
 * Debian and RPM orders share the split and the comparison of digit runs, but walk the characters
 * between the digits by rules of their own. Digits are never turned into integers, so a run of any
 * length cannot overflow.
 */
#include "qenDuvoAgent/application/version.h"

#include <cctype>
#include <cstdint>

namespace application {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct Parts {
  std::string_view epoch;
  std::string_view version;
  std::string_view release;
};

// "[epoch:]version[-release]": the epoch up to the first ":", the release after the last "-".
Parts Split(std::string_view text) {
  Parts parts;
  // The epoch goes first, then the release is cut from what is left: "2:1.0-3" gives "2", "1.0"
  // and "3", and "1-2-3" gives version "1-2" and release "3".
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    parts.epoch = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  if (const size_t dash = text.rfind('-'); dash != std::string_view::npos) {
    parts.release = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  parts.version = text;
  return parts;
}

// Digit runs compared as numbers of any length: leading zeros dropped, then length, then text.
int CompareNumbers(std::string_view a, std::string_view b) {
  while (!a.empty() && a.front() == '0') a.remove_prefix(1);
  while (!b.empty() && b.front() == '0') b.remove_prefix(1);
  // Without leading zeros the longer run is the larger number: "10" is above "9" although its text
  // sorts first. A run of zeros and an empty run both end up empty here, and so equal.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(a.compare(b));
}

std::string_view TakeDigits(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsDigit(s[n])) ++n;
  const std::string_view digits = s.substr(0, n);
  s.remove_prefix(n);
  return digits;
}

// The weight of a character in the non-digit part of a Debian version.
int DebianOrder(char c) {
  // Digits and the end of the text weigh the same, "~" less, letters their character code, and
  // other characters 256 more, which puts them after the letters.
  if (IsDigit(c)) return 0;
  if (IsAlpha(c)) return c;
  if (c == '~') return -1;
  if (c != '\0') return c + 256;
  return 0;
}

// Takes turns between a stretch of non-digits, compared by weight, and a run of digits, compared
// as a number. For "1.0~rc1" against "1.0" all is equal up to "~", which weighs -1 against 0 for
// the end, so the first is older.
int CompareDebianPart(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    // Goes on while either side has a non-digit, so a leftover is weighed against a digit or the
    // end: in "1.0a" against "1.0" the letter wins, 97 to 0.
    while ((!a.empty() && !IsDigit(a.front())) || (!b.empty() && !IsDigit(b.front()))) {
      const int ac = DebianOrder(a.empty() ? '\0' : a.front());
      const int bc = DebianOrder(b.empty() ? '\0' : b.front());
      if (ac != bc) return Sign(ac - bc);
      if (!a.empty()) a.remove_prefix(1);
      if (!b.empty()) b.remove_prefix(1);
    }
    if (const int c = CompareNumbers(TakeDigits(a), TakeDigits(b))) return c;
  }
  return 0;
}

int CompareRpmPart(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  for (;;) {
    while (!a.empty() && !IsDigit(a.front()) && !IsAlpha(a.front()) && a.front() != '~' && a.front() != '^') {
      a.remove_prefix(1);
    }
    while (!b.empty() && !IsDigit(b.front()) && !IsAlpha(b.front()) && b.front() != '~' && b.front() != '^') {
      b.remove_prefix(1);
    }
    const bool aTilde = !a.empty() && a.front() == '~';
    const bool bTilde = !b.empty() && b.front() == '~';
    // Must come before the test for the end of the text, since "~" is older even than nothing.
    if (aTilde || bTilde) {
      if (!aTilde) return 1;
      if (!bTilde) return -1;
      a.remove_prefix(1);
      b.remove_prefix(1);
      continue;
    }
    const bool aCaret = !a.empty() && a.front() == '^';
    const bool bCaret = !b.empty() && b.front() == '^';
    if (aCaret || bCaret) {
      // The end is older than "^", but anything else is newer: "1.0^git1" is above "1.0" and below
      // "1.0.1".
      if (a.empty()) return -1;
      if (b.empty()) return 1;
      if (!aCaret) return 1;
      if (!bCaret) return -1;
      a.remove_prefix(1);
      b.remove_prefix(1);
      continue;
    }
    if (a.empty() || b.empty()) break;
    // The first side sets the kind of run for both. Its own run cannot be empty here; an empty one
    // on the other side means that the kinds differ.
    const bool numeric = IsDigit(a.front());
    const auto take = [numeric](std::string_view& s) {
      size_t n = 0;
      while (n < s.size() && (numeric ? IsDigit(s[n]) : IsAlpha(s[n]))) ++n;
      const std::string_view run = s.substr(0, n);
      s.remove_prefix(n);
      return run;
    };
    const std::string_view ra = take(a);
    const std::string_view rb = take(b);
    // A number against letters: the number is newer.
    if (rb.empty()) return numeric ? 1 : -1;
    if (const int c = numeric ? CompareNumbers(ra, rb) : Sign(ra.compare(rb))) return c;
  }
  // The side with something left is newer: "1.0" is older than "1.0.1". Trailing separators were
  // skipped above and do not count.
  if (a.empty() && b.empty()) return 0;
  return a.empty() ? -1 : 1;
}

int CompareEpochs(std::string_view a, std::string_view b) {
  // A missing epoch counts as 0, so "0:1.0" equals "1.0".
  return CompareNumbers(a.empty() ? "0" : a, b.empty() ? "0" : b);
}

}  // namespace

int CompareDebianVersions(std::string_view a, std::string_view b) {
  const Parts pa = Split(a);
  const Parts pb = Split(b);
  if (const int c = CompareEpochs(pa.epoch, pb.epoch)) return c;
  if (const int c = CompareDebianPart(pa.version, pb.version)) return c;
  return CompareDebianPart(pa.release, pb.release);
}

// Because a missing release matches any, "1.0" equals both "1.0-1" and "1.0-2", which differ from
// each other; sorting a mixed list by this result needs care.
int CompareRpmVersions(std::string_view a, std::string_view b) {
  const Parts pa = Split(a);
  const Parts pb = Split(b);
  if (const int c = CompareEpochs(pa.epoch, pb.epoch)) return c;
  if (const int c = CompareRpmPart(pa.version, pb.version)) return c;
  // A release missing on one side does not decide.
  if (pa.release.empty() || pb.release.empty()) return 0;
  return CompareRpmPart(pa.release, pb.release);
}

}  // namespace application
