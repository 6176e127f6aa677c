/*
 * Carries values between records and SQLite statements. Binder fills parameters in the order they
 * are streamed in, while Scanner looks each column up by name through Find. Both keep the first
 * error and do no further binding or lookup after it, so a chain of calls can run to its end and
 * report what went wrong first.
 */
#include "databaseutil/row_codec.h"

#include <strings.h>

#include <cstdint>


namespace databaseutil {

Binder& Binder::operator<<(std::string_view text) {
  if (!err_) err_ = stmt_.Bind(next_, text);
  ++next_;
  return *this;
}

Binder& Binder::operator<<(int64_t number) {
  if (!err_) err_ = stmt_.Bind(next_, number);
  ++next_;
  return *this;
}

int Scanner::Find(std::string_view column, int wanted, std::string_view kind) {
  if (err_) return -1;
  int index = -1;
  for (int i = 0; i < stmt_.ColumnCount() && index < 0; ++i) {
    // Sizes are compared first because strncasecmp stops after name.size() characters and would
    // take Name for the start of a longer column name. Case is ignored.
    const std::string_view name = stmt_.ColumnName(i);
    if (name.size() == column.size() && strncasecmp(name.data(), column.data(), name.size()) == 0) index = i;
  }
  if (index < 0) {
    err_ = errorutil::Error(fmt::format("the row has no column {}", column));
    return -1;
  }
  const int type = stmt_.ColumnType(index);
  // Text columns also take what the engine can give as text (a number); integers only integers.
  if (type == wanted || (wanted == SQLITE_TEXT && type != SQLITE_NULL)) return index;
  err_ = errorutil::Error(fmt::format("column {} ({}): {} cannot be read as {}", index, column,
                                      type == SQLITE_NULL ? "NULL" : "the value", kind));
  return -1;
}

Scanner& Scanner::Read(std::string_view column, std::string& text) {
  if (const int index = Find(column, SQLITE_TEXT, "text"); index >= 0) text = stmt_.ColumnText(index);
  return *this;
}

Scanner& Scanner::Read(std::string_view column, int64_t& number) {
  if (const int index = Find(column, SQLITE_INTEGER, "an integer"); index >= 0) number = stmt_.ColumnInt64(index);
  return *this;
}

Scanner& Scanner::Read(std::string_view column, int32_t& number) {
  const int index = Find(column, SQLITE_INTEGER, "an integer");
  if (index < 0) return *this;
  // The column holds 64 bits; a value the field cannot hold is refused, never cut short.
  const int64_t wide = stmt_.ColumnInt64(index);
  if (wide < INT32_MIN || wide > INT32_MAX) {
    err_ = errorutil::Error(
        fmt::format("column {} ({}): the value {} is out of range for a 32-bit integer", index, column, wide));
    return *this;
  }
  number = static_cast<int32_t>(wide);
  return *this;
}

Scanner& Scanner::Read(std::string_view column, bool& flag) {
  // Stays 0 when the read fails, so flag becomes false then, whereas the other overloads leave
  // their target untouched. Any nonzero integer, such as 2, counts as true.
  int64_t wide = 0;
  Read(column, wide);
  flag = wide != 0;
  return *this;
}

}  // namespace databaseutil
