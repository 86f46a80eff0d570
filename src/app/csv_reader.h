// RFC 4180 CSV records.
//
// Records end at a line feed outside quotes (a carriage return right before it
// belongs to the line break). A field wrapped in double quotes may hold commas,
// line breaks and doubled quotes ("" stands for one "). A leading UTF-8 byte
// order mark is dropped. Text after the last line break forms one more record,
// empty when the text ends with a line break.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace qel::app {

struct CsvRecord {
  std::vector<std::string> fields;
  bool blank = false;  // the record's raw text was only white space
};

// Fails on a quote that is never closed and on text glued to a closing quote
// ("ab"c), which would otherwise silently shift every later column.
Result<std::vector<CsvRecord>> ReadCsv(std::string_view text);

}  // namespace qel::app
