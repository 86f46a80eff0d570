// JSON as the stores and the page expect it.
//
// Output follows Go's encoding/json byte for byte where files and peers can see
// it: two-space indent, `<`, `>`, `&`, U+2028 and U+2029 escaped as \u003c..., invalid
// UTF-8 replaced by U+FFFD, shortest floats without a trailing ".0", object keys in
// insertion order (records build `Json` in their documented field order).
//
// Input: `ParseJSON` with a nesting limit, and `ObjectReader` for decoding one
// record the way Go's decoder does (exact key first, then ASCII case-insensitive,
// wrong types rejected, and in strict mode unknown keys rejected).
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace qel::utils {

using Json = nlohmann::ordered_json;

enum class JsonStyle { kCompact, kIndented };
enum class FinalNewline { kNo, kYes };

// Serialises like Go's json.Marshal (kCompact) or json.MarshalIndent(v, "", "  ").
std::string ToGoJSON(const Json& value, JsonStyle style = JsonStyle::kIndented,
                     FinalNewline newline = FinalNewline::kNo);

// Appends a JSON string literal with Go's escaping to `out`.
void AppendGoJSONString(std::string& out, std::string_view text);

// Deepest nesting of arrays and objects that ParseJSON accepts; deeper input is
// hostile or broken and is refused before it can exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;

// Deepest nesting of arrays and objects in `text`, counted outside strings and
// without parsing, so that hostile input is refused before recursive code sees it.
int JsonNestingDepth(std::string_view text);

// Parses text; the error says where the text is broken.
Result<Json> ParseJSON(std::string_view text);

// Parses the first JSON value of `text` and ignores whatever follows it, the way
// a Go json.Decoder reads a store file. Text that holds no value at all (empty or
// only white space) fails with "EOF".
Result<Json> ParseFirstJSON(std::string_view text);

// Go's key matching: the exact key first, else the first ASCII case-insensitive match.
const Json* FindKey(const Json& object, std::string_view key);

// Decoding of single values. Records provide
//   Result<void> FromJson(const Json&, Record&);
// in their own namespace; ObjectReader and the vector overload find it by ADL.
Result<void> DecodeJsonValue(const Json& v, std::string& out);
Result<void> DecodeJsonValue(const Json& v, bool& out);
Result<void> DecodeJsonValue(const Json& v, double& out);
Result<void> DecodeJsonValue(const Json& v, Json& out);
Result<void> DecodeJsonInteger(const Json& v, int64_t& out, int64_t min, int64_t max,
                               std::string_view type_name);

// Records: anything with an ADL-visible FromJson(const Json&, T&).
template <typename T>
concept JsonRecord = requires(const Json& j, T& t) {
  { FromJson(j, t) } -> std::same_as<Result<void>>;
};

template <typename T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
Result<void> DecodeJsonValue(const Json& v, T& out);
template <typename T>
Result<void> DecodeJsonValue(const Json& v, std::optional<T>& out);
template <typename T>
Result<void> DecodeJsonValue(const Json& v, std::vector<T>& out);
template <typename T>
Result<void> DecodeJsonValue(const Json& v, std::map<std::string, T>& out);
template <JsonRecord T>
Result<void> DecodeJsonValue(const Json& v, T& out);

template <typename T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
Result<void> DecodeJsonValue(const Json& v, T& out) {
  int64_t wide = 0;
  constexpr auto lo = static_cast<int64_t>(std::numeric_limits<T>::min());
  constexpr auto hi = std::numeric_limits<T>::max() > static_cast<uint64_t>(INT64_MAX)
                          ? INT64_MAX
                          : static_cast<int64_t>(std::numeric_limits<T>::max());
  QEL_TRY(DecodeJsonInteger(v, wide, lo, hi, std::is_signed_v<T> ? "int" : "uint"));
  out = static_cast<T>(wide);
  return {};
}

template <typename T>
Result<void> DecodeJsonValue(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  QEL_TRY(DecodeJsonValue(v, value));
  out = std::move(value);
  return {};
}

template <typename T>
Result<void> DecodeJsonValue(const Json& v, std::vector<T>& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return Fail("cannot unmarshal " + std::string(v.type_name()) + " into array");
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& item : v) {
    T value{};
    if (!item.is_null()) QEL_TRY(DecodeJsonValue(item, value));
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return {};
}

template <typename T>
Result<void> DecodeJsonValue(const Json& v, std::map<std::string, T>& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_object()) return Fail("cannot unmarshal " + std::string(v.type_name()) + " into object");
  std::map<std::string, T> items;
  for (const auto& [key, item] : v.items()) {
    T value{};
    if (!item.is_null()) QEL_TRY(DecodeJsonValue(item, value));
    items[key] = std::move(value);
  }
  out = std::move(items);
  return {};
}

template <JsonRecord T>
Result<void> DecodeJsonValue(const Json& v, T& out) {
  return FromJson(v, out);
}

enum class UnknownKeys { kIgnore, kReject };

// Decodes the members of one JSON object into a record, collecting the first error:
//
//   ObjectReader r(json, "Task", UnknownKeys::kReject);
//   r.Field("name", task.name);
//   r.Field("steps", task.steps);   // uses FromJson(const Json&, TaskStep&) via ADL
//   QEL_TRY(r.Finish());
//
// A member that is absent or null leaves the field as it was (Go semantics).
class ObjectReader {
 public:
  ObjectReader(const Json& object, std::string_view type_name, UnknownKeys unknown);

  template <typename T>
  ObjectReader& Field(std::string_view key, T& out) {
    known_.push_back(key);
    if (error_ || !object_) return *this;
    const Json* v = FindKey(*object_, key);
    if (v == nullptr || v->is_null()) return *this;
    if (auto r = DecodeJsonValue(*v, out); !r) SetFieldError(key, r.error());
    return *this;
  }

  // The first error: not an object, a wrong type, or (strict) an unknown key.
  Result<void> Finish();

 private:
  void SetFieldError(std::string_view key, const Error& cause);

  const Json* object_ = nullptr;
  std::string type_name_;
  UnknownKeys unknown_;
  std::vector<std::string_view> known_;
  std::optional<Error> error_;
};

}  // namespace qel::utils
