// The tree-free JSON reader against the general parser on arbitrary bytes: both
// accept the same texts and refuse the others with the same error, every value
// the reader hands out equals the parser's, and so does every array's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/json.h"
#include "utils/json_reader.h"

namespace {

using qel::utils::Json;
using qel::utils::JsonReader;

void Require(bool ok) {
  if (!ok) std::abort();
}

void Compare(JsonReader& reader, const Json& expected);

// The parser keeps one member per key, the last value given, so each value is
// compared under its key's last occurrence, read again on its own.
void CompareObject(JsonReader& reader, const Json& expected) {
  Require(expected.is_object() && reader.EnterObject());
  std::vector<std::pair<std::string, std::string_view>> members;
  while (auto key = reader.NextKey()) {
    std::string name(*key);
    auto value = reader.Take();
    Require(value.has_value());
    members.emplace_back(std::move(name), value->text());
  }
  size_t distinct = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    bool last = true;
    for (size_t j = i + 1; j < members.size(); ++j) last = last && members[j].first != members[i].first;
    if (!last) continue;
    ++distinct;
    auto found = expected.find(members[i].first);
    Require(found != expected.end());
    JsonReader again(members[i].second);
    Compare(again, *found);
  }
  Require(distinct == expected.size());
}

void Compare(JsonReader& reader, const Json& expected) {
  auto kind = reader.Peek();
  Require(kind.has_value());
  switch (*kind) {
    case JsonReader::Kind::kObject:
      CompareObject(reader, expected);
      return;
    case JsonReader::Kind::kArray: {
      Require(expected.is_array() && reader.CountElements() == expected.size() && reader.EnterArray());
      size_t i = 0;
      while (reader.NextElement()) {
        Require(i < expected.size());
        Compare(reader, expected[i++]);
      }
      Require(i == expected.size());
      return;
    }
    default:
      break;
  }
  auto value = reader.Take();
  Require(value.has_value() && value->ToJson() == expected);
  if (*kind == JsonReader::Kind::kString) Require(value->String() == expected.get<std::string>());
  bool fits_int64 = expected.is_number_integer() &&
                    (!expected.is_number_unsigned() || expected.get<uint64_t>() <= INT64_MAX);
  Require(value->Int64().has_value() == fits_int64);
  if (fits_int64) Require(*value->Int64() == expected.get<int64_t>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto general = qel::utils::ParseFirstJSON(text);
  auto read = qel::utils::ReadFirstJSON(text, [&](JsonReader& reader) -> qel::Result<void> {
    if (general) Compare(reader, *general);
    return {};
  });
  Require(read.has_value() == general.has_value());
  if (!read) Require(read.error().message() == general.error().message());
  return 0;
}
