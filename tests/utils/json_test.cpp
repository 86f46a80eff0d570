/*
 * Checks the Go-compatible JSON helpers: ToGoJSON must print byte for byte what Go's encoder
 * prints, ParseJSON and ParseFirstJSON must refuse broken or too deep input, and ObjectReader must
 * fill a struct with Go's decoding rules and error texts. Sample and its FromJson decoder serve as
 * the record under test.
 */
#include "utils/json.h"

#include <gtest/gtest.h>

namespace qel::utils {
namespace {

TEST(GoJSON, MatchesGoEncoderOutput) {
  struct Case {
    const char* name;
    Json value;
    JsonStyle style;
    std::string want;
  };
  const Case cases[] = {
      {"html characters escaped", Json("a<b>&c"), JsonStyle::kCompact, R"("a\u003cb\u003e\u0026c")"},
      {"line separators escaped", Json("x\u2028y\u2029"), JsonStyle::kCompact, R"("x\u2028y\u2029")"},
      {"control characters", Json(std::string("\x01\n\t\r\b\f", 6)), JsonStyle::kCompact,
       R"("\u0001\n\t\r\b\f")"},
      {"invalid utf-8 replaced", Json(std::string("a\xff" "b")), JsonStyle::kCompact, R"("a\ufffdb")"},
      {"non-ascii kept", Json("中文"), JsonStyle::kCompact, "\"中文\""},
      {"integral float has no fraction", Json(3.0), JsonStyle::kCompact, "3"},
      {"float shortest", Json(0.1), JsonStyle::kCompact, "0.1"},
      {"tiny float exponent", Json(1e-7), JsonStyle::kCompact, "1e-7"},
      {"huge float exponent", Json(1e21), JsonStyle::kCompact, "1e+21"},
      {"empty containers", Json::parse(R"({"a":[],"b":{}})"), JsonStyle::kIndented,
       "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {"nested indent keeps key order", Json::parse(R"({"z":1,"a":[1,{"k":null}]})"),
       JsonStyle::kIndented, "{\n  \"z\": 1,\n  \"a\": [\n    1,\n    {\n      \"k\": null\n    }\n  ]\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToGoJSON(c.value, c.style), c.want) << c.name;
  }
}

TEST(GoJSON, FinalNewlineOnRequest) {
  // Without FinalNewline::kYes the output ends at the closing bracket, as the cases above show.
  EXPECT_EQ(ToGoJSON(Json::array(), JsonStyle::kIndented, FinalNewline::kYes), "[]\n");
}

TEST(ParseJSON, RejectsBrokenAndTooDeepInput) {
  EXPECT_TRUE(ParseJSON(R"({"a":[1,2]})").has_value());
  auto broken = ParseJSON("{\"a\":");
  ASSERT_FALSE(broken);
  // The message must not carry the underlying library's "[json.exception" tag.
  EXPECT_EQ(broken.error().message().find("[json.exception"), std::string::npos);
  // One level past kMaxJsonDepth must be refused.
  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  auto r = ParseJSON(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("nested deeper"), std::string::npos);
  // Brackets inside strings do not count.
  EXPECT_TRUE(ParseJSON("\"" + std::string(1000, '[') + "\""));
}

struct Sample {
  std::string name;
  int port = 0;
  bool enabled = false;
  std::vector<std::string> tags;
  std::optional<double> ratio;
};

// Field calls chain, so failures are held until Finish reports them; kReject makes any key that no
// Field named an error.
Result<void> FromJson(const Json& j, Sample& s) {
  ObjectReader r(j, "Sample", UnknownKeys::kReject);
  r.Field("name", s.name).Field("port", s.port).Field("enabled", s.enabled).Field("tags", s.tags)
      .Field("ratio", s.ratio);
  return r.Finish();
}

TEST(ObjectReader, DecodesLikeGo) {
  Sample s;
  // Keys match fields regardless of case ("NAME", "Port"), and null leaves the optional empty.
  auto j = Json::parse(R"({"NAME":"web","Port":22,"enabled":true,"tags":["a","b"],"ratio":null})");
  ASSERT_TRUE(FromJson(j, s)) << FromJson(j, s).error().message();
  EXPECT_EQ(s.name, "web");
  EXPECT_EQ(s.port, 22);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(s.ratio.has_value());
}

TEST(ObjectReader, ErrorsNameTheField) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Messages copy Go's wording: a fractional number quotes its value, an out-of-range integer does
  // not, and a non-object names the type alone.
  const Case cases[] = {
      {R"({"name":1})", "json: cannot unmarshal number into Go struct field Sample.name of type string"},
      {R"({"port":"22"})", "json: cannot unmarshal string into Go struct field Sample.port of type int"},
      {R"({"port":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Sample.port of type int"},
      {R"({"port":99999999999})", "json: cannot unmarshal number into Go struct field Sample.port of type int"},
      {R"({"extra":1})", "json: unknown field \"extra\""},
      {R"([1])", "json: cannot unmarshal array into Go value of type Sample"},
  };
  for (const auto& c : cases) {
    Sample s;
    auto r = FromJson(Json::parse(c.json), s);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.want) << c.json;
  }
}

TEST(ObjectReader, VectorOfRecordsUsesTheirDecoder) {
  std::vector<Sample> list;
  // A null element decodes to a default Sample, so list[1] keeps an empty name.
  ASSERT_TRUE(DecodeJsonValue(Json::parse(R"([{"name":"a"},null,{"name":"c"}])"), list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "a");
  EXPECT_EQ(list[1].name, "");
  EXPECT_EQ(list[2].name, "c");
}

// Store files are read like Go's json.Decoder reads them: the first value counts.
TEST(ParseFirstJSON, Table) {
  // Only the first value counts: trailing words, a second object or text right after a string are
  // ignored, and the value comes back in compact form.
  const std::pair<std::string, std::string> ok[] = {
      {"[1, 2] trailing words", "[1,2]"}, {"  {\"a\": null}\n{}", "{\"a\":null}"}, {"null", "null"}, {"\"x\"y", "\"x\""}};
  for (const auto& [text, compact] : ok) {
    auto v = ParseFirstJSON(text);
    ASSERT_TRUE(v) << text << ": " << v.error().message();
    EXPECT_EQ(v->dump(), compact) << text;
  }
  // Empty or blank input reports "EOF" rather than a parse error.
  for (const char* empty : {"", " \n\t "}) EXPECT_EQ(ParseFirstJSON(empty).error().message(), "EOF");
  EXPECT_FALSE(ParseFirstJSON("[1, 2"));
  // An unfinished run of 1000 brackets is refused, whether depth or truncation stops it.
  EXPECT_FALSE(ParseFirstJSON(std::string(1000, '[')));
}

}  // namespace
}  // namespace qel::utils
