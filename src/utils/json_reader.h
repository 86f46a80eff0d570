// Reading JSON text in place, value by value, without building a tree: for store
// files of thousands of records, where building and freeing a tree costs more
// than everything else a load does.
//
// ReadFirstJSON accepts exactly the texts ParseFirstJSON accepts (the first value,
// an optional UTF-8 byte order mark before it, at most kMaxJsonDepth levels of
// nesting in the whole text, whatever follows the value ignored) and reports
// broken text in ParseFirstJSON's words. tests/fuzz/fuzz_json_reader checks the
// two against each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/json.h"

namespace qel::utils {

// A forward-only reader over JSON text. A value the caller does not take is
// skipped, and still checked, when the caller moves on to the next element or
// member. Once the text is found broken every call fails and failed() is true.
// Not thread-safe; the text must outlive the reader and the values it hands out.
class JsonReader {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  // A value taken whole, exactly as written (a string with its quotes).
  class Value {
   public:
    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    // The content of a string, escapes decoded.
    std::string String() const;
    // A number written as an integer that fits int64_t; nullopt for anything else.
    std::optional<int64_t> Int64() const;
    // The value as ParseJSON gives it, for the rare paths that need the general rules.
    Json ToJson() const;

   private:
    friend class JsonReader;
    Value(Kind kind, std::string_view text, bool escaped) : kind_(kind), text_(text), escaped_(escaped) {}

    Kind kind_;
    std::string_view text_;
    bool escaped_;  // a string holding escapes
  };

  explicit JsonReader(std::string_view text);

  // The kind of the next value, without taking it.
  std::optional<Kind> Peek();
  // Takes the next value whole; a container is checked to its end.
  std::optional<Value> Take();

  // Arrays: `if (r.EnterArray()) while (r.NextElement()) { take or enter the element }`.
  // EnterArray is false, and takes nothing, when the next value is no array.
  bool EnterArray();
  bool NextElement();
  // How many elements the array due next holds, by a quick scan that decodes
  // nothing, for reserving room: exact for well-formed text, a guess otherwise.
  size_t CountElements() const;

  // Objects: `if (r.EnterObject()) while (auto key = r.NextKey()) { take or enter the value }`.
  // The key has its escapes decoded; the view lasts until the next call.
  bool EnterObject();
  std::optional<std::string_view> NextKey();

  bool failed() const { return failed_; }
  // Where the text was found broken.
  size_t failed_at() const { return pos_; }

  // Skips what is left of the first value and checks the nesting of the text
  // after it (ParseFirstJSON refuses deep nesting anywhere in the text).
  void Finish();

 private:
  bool Enter(Kind kind, char close);
  // Moves past the separator before the next element or member of the innermost
  // container; false at its end (consumed) or when broken.
  bool NextInContainer(char close);
  bool ScanString(bool& escaped);
  bool ScanEscape();
  bool ScanUTF8();
  bool ScanNumber();
  bool ScanLiteral(std::string_view literal);
  void SkipSpace();
  bool Fail();

  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
  bool pending_ = true;  // a value is due here and not taken yet
  bool fresh_ = false;   // the innermost container was just entered
  std::string open_;     // the closing bracket of every open container, innermost last
  std::string key_;      // the last key that held escapes, decoded
};

// The name ParseJSON's values give their type ("null", "boolean", "number", ...).
std::string_view JsonKindName(JsonReader::Kind kind);

// Reads the first value of `text` with `read`. Broken text fails with the error
// ParseFirstJSON gives for it (text without a value: "EOF"), even when `read`
// stopped early with an error of its own, since the whole value is checked;
// otherwise the result is what `read` returned.
Result<void> ReadFirstJSON(std::string_view text, const std::function<Result<void>(JsonReader&)>& read);

}  // namespace qel::utils
