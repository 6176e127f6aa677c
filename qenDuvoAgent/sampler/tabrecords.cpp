/*
 * Splits text into records in one pass: characters gather in a field, a tab moves the field into
 * the record, and a line end moves the record into the result. Quoted fields are read by an inner
 * loop, so tabs and line ends inside them are plain data. The first misplaced quote ends the pass
 * with an error and no records, even if earlier lines were good.
 */
#include "qenDuvoAgent/sampler/tabrecords.h"

#include <fmt/format.h>

namespace sampler {
namespace {

errorutil::Error ParseError(size_t line, size_t column, std::string_view what) {
  return errorutil::Error(fmt::format("parse error on line {}, column {}: {}", line, column, what));
}

}  // namespace

errorutil::Result<std::vector<std::vector<std::string>>> ReadTabRecords(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  size_t line = 1;
  size_t column = 0;
  size_t i = 0;
  bool lineEmpty = true;
  // lineEmpty tells a blank line, which is dropped, from a line holding only "", which is a record
  // with one empty field. The clears put the moved-from strings and vectors back into a known
  // state.
  const auto endRecord = [&] {
    if (!lineEmpty) {
      record.push_back(std::move(field));
      records.push_back(std::move(record));
    }
    record.clear();
    field.clear();
    lineEmpty = true;
  };
  while (i < text.size()) {
    const char c = text[i];
    ++column;
    // At the very start lineEmpty is true, so text[i - 1] is not read before the beginning.
    if (c == '"' && field.empty() && (lineEmpty || text[i - 1] == '\t')) {
      // A quoted field runs to the '"' that is not doubled.
      lineEmpty = false;
      ++i;
      for (;;) {
        if (i >= text.size()) return {{}, ParseError(line, column, "extraneous or missing \" in quoted-field")};
        // The doubled quote must be tested first, or its first half would close the field: "a""b"
        // reads as a"b.
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          i += 2;
        } else if (text[i] == '"') {
          ++i;
          break;
        } else {
          if (text[i] == '\n') ++line;
          field += text[i++];
        }
      }
      if (i < text.size() && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') {
        return {{}, ParseError(line, column, "extraneous or missing \" in quoted-field")};
      }
      continue;
    }
    ++i;
    // i already points past c here. "\r\n" counts as one line end, while a '\r' on its own is kept
    // as data.
    if (c == '\n' || (c == '\r' && i < text.size() && text[i] == '\n')) {
      if (c == '\r') ++i;
      endRecord();
      ++line;
      column = 0;
    } else if (c == '\t') {
      lineEmpty = false;
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '"') {
      return {{}, ParseError(line, column, "bare \" in non-quoted-field")};
    } else {
      lineEmpty = false;
      field += c;
    }
  }
  // Stores a last line that has no line end; after a final line end lineEmpty is true and nothing
  // is added.
  endRecord();
  return {std::move(records), {}};
}

}  // namespace sampler
