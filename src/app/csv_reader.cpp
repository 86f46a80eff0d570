/*
 * Splits CSV text into records of fields in one pass. An index walks the text and unquoted
 * characters build up in `field`, while an inner loop consumes a quoted field whole. The lambdas
 * end_field and end_record flush the field and the record, and each record's blank flag comes from
 * its raw slice of text.
 */
#include "app/csv_reader.h"

#include "utils/text.h"

#include <fmt/format.h>

#include "app/connection_import.h"

namespace qel::app {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// `record` is the number of records already read plus one, so a quoted field spanning lines makes
// it differ from the physical line.
Error CsvError(size_t record, std::string_view what) {
  return Error::Msg(fmt::format("CSV 文件格式错误：第 {} 行{}", record, what));
}

}  // namespace

Result<std::vector<CsvRecord>> ReadCsv(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());

  std::vector<CsvRecord> records;
  CsvRecord current;
  std::string field;
  size_t record_start = 0;
  size_t i = 0;

  auto end_field = [&] {
    current.fields.push_back(std::move(field));
    field.clear();
  };
  auto end_record = [&](size_t raw_end) {
    end_field();
    // The raw slice decides blankness, not the fields: `,,` yields three empty fields but is not
    // blank.
    std::string_view raw = text.substr(record_start, raw_end - record_start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    current.blank = utils::TrimSpace(raw).empty();
    records.push_back(std::move(current));
    current = CsvRecord{};
  };

  while (i < text.size()) {
    // A quote opens a quoted field only as a field's first character. In `a"b` or ` "x"` every
    // quote stays an ordinary character.
    if (field.empty() && text[i] == '"') {
      // Quoted field: runs to the next quote not followed by another quote.
      size_t j = i + 1;
      while (true) {
        if (j >= text.size()) return std::unexpected(CsvError(records.size() + 1, "的引号没有闭合"));
        if (text[j] == '"') {
          if (j + 1 < text.size() && text[j + 1] == '"') {
            field.push_back('"');
            j += 2;
            continue;
          }
          break;
        }
        field.push_back(text[j++]);
      }
      i = j + 1;
      const bool at_end = i >= text.size() || text[i] == ',' || text[i] == '\n' ||
                          (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] == '\n'));
      if (!at_end) return std::unexpected(CsvError(records.size() + 1, "的引号后有多余的字符"));
      continue;  // the separator after the closing quote is handled below
    }
    const char c = text[i];
    if (c == ',') {
      end_field();
    } else if (c == '\n') {
      end_record(i);
      record_start = i + 1;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Part of the line break; the '\n' ends the record.
    } else {
      // A carriage return not followed by a line feed lands here and stays in the field.
      field.push_back(c);
    }
    ++i;
  }
  end_record(text.size());
  return records;
}

}  // namespace qel::app
