/*
 * Reads single values through a table handle and layers the error handling: ReadText initialises
 * the handle and reads, ReadNumber adds parsing, and NumberOrZero reduces both kinds of failure to
 * a logged or silent 0. Callers that must tell failures apart use the lower layers, with
 * NothingStored separating an unset key from a store failure.
 */
#include "datainterface/settingsstore.h"

#include <string_view>

#include "datainterface/number.h"
#include "logger/logger.h"

namespace datainterface {

std::unique_ptr<databaseutil::IDBHandleFactory> NewTableHandle(databaseutil::DBTable table) {
  // Fails only for a selector outside the nine tables, which the callers never pass.
  return std::move(databaseutil::NewDBHandle(table).value);
}

errorutil::Result<std::string> ReadText(databaseutil::IDBHandleFactory& handle, const std::string& key) {
  if (auto err = handle.Initialize()) return {"", err};
  return databaseutil::ReadAs<std::string>(handle, key);
}

bool NothingStored(const errorutil::Error& readErr) {
  return readErr.Is(databaseutil::ErrNoRows) || readErr.Is(databaseutil::ErrNoValue);
}

errorutil::Result<std::pair<std::string, std::string>> ReadTwoTexts(databaseutil::IDBHandleFactory& handle,
                                                                    const std::string& first,
                                                                    const std::string& second) {
  // ReadText initialises the handle on each call, so a successful first read means Initialize runs
  // twice on the same handle.
  auto one = ReadText(handle, first);
  if (one.err) return {{}, one.err};
  auto two = ReadText(handle, second);
  if (two.err) return {{}, two.err};
  return {{std::move(one.value), std::move(two.value)}, {}};
}

NumberRead ReadNumber(databaseutil::IDBHandleFactory& handle, const std::string& key) {
  auto [text, readErr] = ReadText(handle, key);
  if (readErr) return {0, readErr, {}};
  auto [value, parseErr] = ParseInt32(text);
  // The value is passed on even beside a parse error, so callers must check parseErr before using
  // it.
  return {value, {}, parseErr};
}

int32_t NumberOrZero(databaseutil::IDBHandleFactory& handle, std::string_view prefix, const std::string& key,
                     ParseFailure parseFailure) {
  const NumberRead number = ReadNumber(handle, key);
  if (number.readErr) logger::E("{}: {}", prefix, number.readErr);
  if (number.parseErr && parseFailure == ParseFailure::Logged) logger::E("{}: {}", prefix, number.parseErr);
  // A stored "0" and a failure look the same to the caller. An absent key counts as a read error,
  // so it is logged even with ParseFailure::Silent.
  return number.readErr || number.parseErr ? 0 : number.value;
}

}  // namespace datainterface
