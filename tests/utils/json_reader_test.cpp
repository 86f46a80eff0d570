/*
 * Checks the streaming JsonReader against the tree parser ParseFirstJSON: both must accept and
 * refuse the same texts with the same messages, and decode strings and numbers alike.
 * ReadFirstJSON hands a reader to a callback; values the callback leaves untaken are still
 * skipped, and a fault in the text outranks the callback's own error.
 */
#include "utils/json_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel::utils {
namespace {

using Kind = JsonReader::Kind;

// Collapses a result into "ok" or its error message so reader and parser outcomes compare as plain
// strings.
std::string Outcome(const Result<void>& r) { return r ? "ok" : r.error().message(); }

std::string ReaderOutcome(std::string_view text) {
  // The callback only takes the first value, so any difference from the parser's verdict on depth,
  // emptiness or broken text would come from ReadFirstJSON's own checks.
  return Outcome(ReadFirstJSON(text, [](JsonReader& r) -> Result<void> {
    r.Take();
    return {};
  }));
}

std::string GeneralOutcome(std::string_view text) {
  auto parsed = ParseFirstJSON(text);
  return parsed ? "ok" : parsed.error().message();
}

// Builds depth levels of nested empty arrays; for example Nested(2) is "[[]]".
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every text is taken or refused by the reader as by the general parser, and a
// refusal reads the same.
TEST(JsonReader, AcceptsWhatTheGeneralParserAccepts) {
  // Texts such as "[] trailing text" or "01" probe what may follow a complete first value, and the
  // reader must judge each exactly as the parser does.
  const std::vector<std::string> texts = {
      // whole values, and what may follow them
      "null", "true", "false", "0", "-0", "12", "-3.5e+2", "1E-2", "\"\"", "[]", "{}", " \t\r\n[1, [2, {}]] ",
      R"({"a": {"b": [null, true, "x"]}, "a": 2})", "[] trailing text", "01", "truex", "0x", "[]]", "{}}",
      "\xEF\xBB\xBF[1]", "1 " + std::string(300, '['),
      // no value
      "", " \t\r\n", "\xEF\xBB\xBF", "\xEF\xBB", " \xEF\xBB\xBF[]",
      // broken containers
      "[", "[1", "[1,", "[1,]", "[,1]", "[1 2]", "{", R"({"a")", R"({"a":})", R"({"a":1,})", R"({"a" 1})",
      R"({1: 2})", R"({"a":1 "b":2})", "]", "}",
      // literals and numbers
      "tru", "nul", "nulL", "-", "-a", "1.", "1.e5", ".5", "1e", "1e+", "+1", "-01", "[01]", "[-0.0e-0]",
      "1e400", "-1e400", "[1e-400]", "99999999999999999999", "-9223372036854775809", "18446744073709551616",
      "[" + std::string(400, '9') + "]", "[1" + std::string(400, '0') + ".5]",
      // strings
      R"("\"\\\/\b\f\n\r\t")", R"("\u0041\u00e9\u4e2d\ud83d\ude00\u0000")", R"("\uD83D\uDE00")", R"("\ud800")",
      R"("\ud800x")", R"("\ud800\u0041")", R"("\udc00")", R"("\u12")", R"("\u12g4")", R"("\x")", "\"\\",
      "\"a", "\"a\x01\"", "\"a\x7f\"", "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"", "\"\xc0\xaf\"",
      "\"\xc2\"", "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xf0\x80\x80\x80\"", "\"\xf4\x90\x80\x80\"",
      "\"\xf5\x80\x80\x80\"", "\"\xff\"", "\"\x80\"", std::string("\"a\0b\"", 5), std::string("[\0]", 3),
      R"({"k\u0041": 1, "\ud83d\ude00": [2]})",
      // nesting: at most kMaxJsonDepth levels anywhere in the text
      Nested(kMaxJsonDepth), Nested(kMaxJsonDepth + 1), "[]" + Nested(kMaxJsonDepth + 1),
      "{\"a\":" + Nested(kMaxJsonDepth - 1) + "}", "{\"a\":" + Nested(kMaxJsonDepth) + "}",
      "\"" + std::string(1000, '[') + "\"",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(ReaderOutcome(text), GeneralOutcome(text)) << "text: " << text.substr(0, 80);
  }
}

// Each value is read with " trailing" appended, so Take must stop at the value's end: text() must
// be the bytes as written and ToJson must equal the parser's tree.
TEST(JsonReader, ValuesAsWritten) {
  struct Case {
    std::string text;
    Kind kind;
    std::optional<int64_t> int64;
  };
  // Int64 is set only for an integer that fits in int64: INT64_MAX plus one, "1.0" and "1e2" give
  // none, while "-0" gives 0.
  const Case cases[] = {
      {"null", Kind::kNull, {}},
      {"false", Kind::kBool, {}},
      {"\"7\"", Kind::kString, {}},
      {"[1, {\"a\": [2]}]", Kind::kArray, {}},
      {"{\"a\": [2]}", Kind::kObject, {}},
      {"-0", Kind::kNumber, 0},
      {"22", Kind::kNumber, 22},
      {"9223372036854775807", Kind::kNumber, INT64_MAX},
      {"-9223372036854775808", Kind::kNumber, INT64_MIN},
      {"9223372036854775808", Kind::kNumber, {}},
      {"1.0", Kind::kNumber, {}},
      {"1e2", Kind::kNumber, {}},
  };
  for (const auto& c : cases) {
    const std::string text = c.text + " trailing";
    JsonReader reader(text);
    auto value = reader.Take();
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->kind(), c.kind) << c.text;
    EXPECT_EQ(value->text(), c.text);
    EXPECT_EQ(value->Int64(), c.int64) << c.text;
    EXPECT_EQ(value->ToJson(), *ParseFirstJSON(c.text)) << c.text;
  }
}

TEST(JsonReader, StringsDecodeLikeTheGeneralParser) {
  const std::string texts[] = {
      R"("plain")",
      R"("")",
      R"("a\"b\\c\/d\be\ff\ng\rh\ti")",
      R"("\u0041\u00e9\u4E2D\ud83d\ude00 \u0000 end")",
      "\"\xe4\xb8\xad \\n \xf0\x9f\x98\x80\"",
  };
  for (const auto& text : texts) {
    JsonReader reader(text);
    auto value = reader.Take();
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(value->String(), ParseFirstJSON(text)->get<std::string>()) << text;
  }
}

// Only top-level elements of the array due next are counted; commas in nested containers or in
// strings, even after escaped quotes, add nothing, and a non-array gives 0.
TEST(JsonReader, CountsTheElementsOfTheArrayDueNext) {
  const std::pair<std::string, size_t> cases[] = {
      {"[]", 0},
      {" [ \n ] ", 0},
      {"[1]", 1},
      {"[[]]", 1},
      {"[null, [1, 2], {\"a,b\": [3, 4]}, \"x,]\\\",\", 5]", 5},
      {R"([{"k": "\\"}, {"k": "\""}, "\u0022,"])", 3},
      {"[\"\xc3\xa9,\", 1, 2] trailing, ", 3},
      {"{\"a\": [1, 2]}", 0},
      {"null", 0},
  };
  for (const auto& [text, count] : cases) {
    JsonReader reader(text);
    EXPECT_EQ(reader.CountElements(), count) << text;
  }
}

TEST(JsonReader, WalksContainersAndSkipsWhatIsNotTaken) {
  const std::string text = R"({"skip": {"deep": [1, {"x": "]"}]}, "k\u0065y": [10, "s", [20]], "last": null})";
  std::vector<std::string> seen;
  auto r = ReadFirstJSON(text, [&](JsonReader& reader) -> Result<void> {
    EXPECT_TRUE(reader.EnterObject());
    while (auto key = reader.NextKey()) {
      seen.emplace_back(*key);
      if (*key != "key") continue;
      // EnterObject on an array returns false and must leave the array in place for EnterArray.
      EXPECT_FALSE(reader.EnterObject()) << "an array is no object";
      EXPECT_TRUE(reader.EnterArray());
      while (reader.NextElement()) {
        auto kind = reader.Peek();
        // Elements that are not numbers are never taken; NextElement must skip them, so "s" and
        // [20] add nothing.
        if (kind == Kind::kNumber) seen.push_back(std::to_string(*reader.Take()->Int64()));
      }
    }
    return {};
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{"skip", "key", "10", "last"}));
}

// After the callback fails, the rest of the text is still checked; a fault there replaces the
// callback's message.
TEST(JsonReader, BrokenTextOutranksTheCallersError) {
  auto stop_early = [](JsonReader& reader) -> Result<void> {
    reader.EnterArray();
    return Fail("record 1 is wrong");
  };
  EXPECT_EQ(Outcome(ReadFirstJSON("[1, 2] anything", stop_early)), "record 1 is wrong");
  EXPECT_EQ(Outcome(ReadFirstJSON("[1, 2", stop_early)), GeneralOutcome("[1, 2"));
  // Nesting too deep after the first value still outranks the callback, so the depth check covers
  // the whole text.
  EXPECT_EQ(Outcome(ReadFirstJSON("[1] " + Nested(kMaxJsonDepth + 1), stop_early)),
            "JSON nested deeper than 256 levels");
  EXPECT_EQ(Outcome(ReadFirstJSON(" ", stop_early)), "EOF");
}

}  // namespace
}  // namespace qel::utils
