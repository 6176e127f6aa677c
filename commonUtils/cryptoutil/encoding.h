#pragma once
// Byte-to-text encodings shared by the stored and transmitted forms: lower-case hexadecimal
// and standard, padded Base64.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace cryptoutil {

std::string HexEncode(std::string_view bytes);

// Accepts either case; an odd length or a character outside 0-9, a-f, A-F is an error.
errorutil::Result<std::string> HexDecode(std::string_view text);

std::string Base64Encode(std::string_view bytes);

// Standard alphabet with "=" padding; anything else (no line breaks either) is an error.
errorutil::Result<std::string> Base64Decode(std::string_view text);

}  // namespace cryptoutil
