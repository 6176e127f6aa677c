#include "databaseutil/row_codec.h"

#include <cstdint>

#include "databaseutil/sensor_columns.h"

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

bool Scanner::Check(int column, int wanted, std::string_view kind) {
  if (err_) return false;
  if (column >= stmt_.ColumnCount()) {
    err_ = errorutil::Error(fmt::format("expected more than {} columns, the row has {}", column, stmt_.ColumnCount()));
    return false;
  }
  const int type = stmt_.ColumnType(column);
  // Text columns also take what the engine can give as text (a number); integers only integers.
  if (type == wanted || (wanted == SQLITE_TEXT && type != SQLITE_NULL)) return true;
  err_ = errorutil::Error(fmt::format("column {} ({}): {} cannot be read as {}", column, stmt_.ColumnName(column),
                                      type == SQLITE_NULL ? "NULL" : "the value", kind));
  return false;
}

Scanner& Scanner::operator>>(std::string& text) {
  const int column = next_++;
  if (Check(column, SQLITE_TEXT, "text")) text = stmt_.ColumnText(column);
  return *this;
}

Scanner& Scanner::operator>>(int64_t& number) {
  const int column = next_++;
  if (Check(column, SQLITE_INTEGER, "an integer")) number = stmt_.ColumnInt64(column);
  return *this;
}

Scanner& Scanner::operator>>(int32_t& number) {
  const int column = next_;
  int64_t wide = 0;
  *this >> wide;
  if (err_) return *this;
  // The column holds 64 bits; a value the field cannot hold is refused, never cut short.
  if (wide < INT32_MIN || wide > INT32_MAX) {
    err_ = errorutil::Error(fmt::format("column {} ({}): the value {} is out of range for a 32-bit integer", column,
                                        stmt_.ColumnName(column), wide));
    return *this;
  }
  number = static_cast<int32_t>(wide);
  return *this;
}

Scanner& Scanner::operator>>(bool& flag) {
  int64_t wide = 0;
  *this >> wide;
  flag = wide != 0;
  return *this;
}

errorutil::Error RowCodec<SensorDef>::BindInsert(Statement& s, const SensorDef& r) {
  const SensorColumns c = EncodeSensorColumns(r);
  return (Binder(s) << r.UUID << r.Versionuuid << r.Name << r.QueryType << r.QueryResponseType
                    << r.ExecutionContext << r.Triggertype << c.eventTriggers << r.ExecutionArch << r.Timeout
                    << r.ScriptPath << c.envVariables << r.HasNewResult << r.ExecutionResult << c.executionLogs
                    << r.ExecutedAt)
      .Done();
}

errorutil::Error RowCodec<SensorDef>::BindUpdate(Statement& s, const SensorDef& r) {
  const SensorColumns c = EncodeSensorColumns(r);
  return (Binder(s) << r.Versionuuid << r.Name << r.QueryType << r.QueryResponseType << r.ExecutionContext
                    << r.Triggertype << c.eventTriggers << r.ExecutionArch << r.Timeout << c.envVariables
                    << r.HasNewResult << r.ExecutionResult << c.executionLogs << r.ExecutedAt << r.UUID)
      .Done();
}

errorutil::Error RowCodec<SensorDef>::Scan(const Statement& s, SensorDef& r) {
  SensorColumns c;
  if (auto err = (Scanner(s) >> r.UUID >> r.Versionuuid >> r.Name >> r.QueryType >> r.QueryResponseType >>
                  r.ExecutionContext >> r.Triggertype >> c.eventTriggers >> r.ExecutionArch >> r.Timeout >>
                  r.ScriptPath >> c.envVariables >> r.HasNewResult >> r.ExecutionResult >> c.executionLogs >>
                  r.ExecutedAt)
                     .Done()) {
    return err;
  }
  DecodeSensorColumns(c, r);
  return {};
}

}  // namespace databaseutil
