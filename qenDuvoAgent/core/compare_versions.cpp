/*
 * Compares dotted versions number by number, so 24.10 is newer than 24.9 although it sorts lower
 * as text. Both texts are split first, then converted piece by piece only until a difference turns
 * up, so a malformed piece after that point is not logged.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/text.h"
#include "logger/logger.h"
#include "qenDuvoAgent/core/core.h"

namespace core {
namespace {

// A decimal piece with an optional leading "+", in 32 bits as on the product build; anything
// else is logged and counts as 0.
int64_t PieceValue(std::string_view piece) {
  std::string_view digits = piece;
  // A lone "+" keeps its sign and so fails the parse below.
  if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing characters: "3rc" parses as 3 but stops early, so it counts as
  // 0.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    logger::E("CompareVersions: {}", "invalid version piece " + errorutil::Quote(piece));
    return 0;
  }
  return value;
}

std::vector<std::string_view> Pieces(std::string_view version) {
  version = version.substr(0, version.find('-'));
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t dot = version.find('.', start);
    // At the last piece dot is npos; substr cuts the oversized count to the text's end. "24."
    // gives "24" and an empty piece.
    pieces.push_back(version.substr(start, dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

}  // namespace

int CompareVersions(std::string_view left, std::string_view right) {
  if (left.empty() || right.empty()) return 0;
  const std::vector<std::string_view> lefts = Pieces(left);
  const std::vector<std::string_view> rights = Pieces(right);
  const size_t count = std::max(lefts.size(), rights.size());
  for (size_t i = 0; i < count; ++i) {
    const int64_t l = i < lefts.size() ? PieceValue(lefts[i]) : 0;
    const int64_t r = i < rights.size() ? PieceValue(rights[i]) : 0;
    // For 24.3.1 against 24.3 the third pieces are 1 and the padded 0, so the result is 1.
    if (l != r) {
      return static_cast<int>(std::clamp<int64_t>(l - r, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
    }
  }
  return 0;
}

}  // namespace core
