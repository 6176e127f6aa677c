#pragma once
// Text forms of values used in messages: Quote gives the double-quoted, escaped form of a text
// ("%q"); booleans format as true/false and other values in their default form through fmt.

#include <string>
#include <string_view>

namespace errorutil {

// "a\"b\n" for a"b<newline>: printable ASCII and valid UTF-8 kept, \" and \\ escaped, the
// usual control escapes, any other byte as \xNN.
std::string Quote(std::string_view text);

}  // namespace errorutil
