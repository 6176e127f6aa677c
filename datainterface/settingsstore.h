#pragma once
// Reading single values of the key/value tables for the typed accessors: a handle is made for
// every call (nothing is cached, so a value written by the other program is seen at once).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"

namespace datainterface {

// A new, not yet initialised handle on one of the nine tables.
std::unique_ptr<databaseutil::IDBHandleFactory> NewTableHandle(databaseutil::DBTable table);

// Initialises the handle and reads the text under `key`; absent, empty or non-text values
// are read errors.
errorutil::Result<std::string> ReadText(databaseutil::IDBHandleFactory& handle, const std::string& key);

// True when the read failed only because the key holds nothing (absent or empty), not
// because the store could not be read.
bool NothingStored(const errorutil::Error& readErr);

// Two texts, the second read only when the first was.
errorutil::Result<std::pair<std::string, std::string>> ReadTwoTexts(databaseutil::IDBHandleFactory& handle,
                                                                    const std::string& first,
                                                                    const std::string& second);

// ReadText followed by ParseInt32; the read and the parse fail apart.
struct NumberRead {
  int32_t value = 0;          // the parser's result; 0 when the read failed
  errorutil::Error readErr;   // handle or read failure
  errorutil::Error parseErr;  // the text is not a 32-bit decimal number
};
NumberRead ReadNumber(databaseutil::IDBHandleFactory& handle, const std::string& key);

// The number under `key`, or 0: a failed read is logged at error level under `prefix`; text
// that is no number is logged the same way or not at all.
enum class ParseFailure { Logged, Silent };
int32_t NumberOrZero(databaseutil::IDBHandleFactory& handle, std::string_view prefix, const std::string& key,
                     ParseFailure parseFailure);

}  // namespace datainterface
