/*
 * Checks and reads JSON text in place, using one position, a string holding the closing bracket of
 * each open container, and a pending flag meaning a value is due but not yet taken. Peek
 * classifies the next value, and Take scans it whole, draining containers with the same
 * NextElement and NextKey calls that callers use. NextInContainer takes any value the caller left
 * pending before it looks for the separator, so skipped values are still checked. Strings are only
 * validated while scanning; AppendUnescaped decodes their escapes later, on demand. ReadFirstJSON
 * runs the caller's reader and then Finish, and if the text is broken it gets the error wording
 * from ParseFirstJSON.
 */
#include "utils/json_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace qel::utils {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr uint32_t kHighSurrogateFirst = 0xD800;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kLowSurrogateLast = 0xDFFF;
// Integers of up to this many digits always fit int64_t or uint64_t; longer ones
// may become doubles, and a double too large to hold makes the text broken.
constexpr size_t kSafeIntegerDigits = 18;

// Bytes a string may hold as they are: printable ASCII other than '"' and '\'.
constexpr std::array<bool, 256> MakePlainTable() {
  // Every byte starts out false, so control bytes, bytes of 0x80 and above, '"' and '\\' all stop
  // the fast string loops.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}
constexpr auto kPlain = MakePlainTable();

// Bytes that neither open a string nor open, close or separate elements.
constexpr std::array<bool, 256> MakeDullTable() {
  std::array<bool, 256> dull{};
  // Only the six structural bytes stop CountElements' fast skip; spaces, digits, letters and ':'
  // pass through it.
  for (int c = 0; c < 256; ++c) dull[c] = c != '"' && c != '[' && c != ']' && c != '{' && c != '}' && c != ',';
  return dull;
}
constexpr auto kDull = MakeDullTable();

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at the start of `text`, or -1.
int32_t CodeUnit(std::string_view text) {
  // Fewer than four bytes left means a truncated escape; returning -1 lets callers fail without
  // reading past the end.
  if (text.size() < 4) return -1;
  int32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    int v = HexValue(text[i]);
    if (v < 0) return -1;
    // Example: "00e9" feeds 0, 0, 14, 9, so unit ends as 14*16+9 = 233.
    unit = unit << 4 | v;
  }
  return unit;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Appends the content of a string the reader has checked (without its quotes).
void AppendUnescaped(std::string& out, std::string_view body) {
  size_t i = 0;
  while (i < body.size()) {
    // Copies each run of bytes up to the next backslash in one append.
    size_t run = body.find('\\', i);
    if (run == std::string_view::npos) run = body.size();
    out.append(body.substr(i, run - i));
    if (run == body.size()) return;
    char e = body[run + 1];
    i = run + 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto code = static_cast<uint32_t>(CodeUnit(body.substr(i)));
        i += 4;
        if (code >= kHighSurrogateFirst && code < kLowSurrogateFirst) {
          auto low = static_cast<uint32_t>(CodeUnit(body.substr(i + 2)));
          i += 6;
          code = 0x10000 + ((code - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
        }
        AppendRune(out, code);
        break;
      }
      default: out += e;  // '"', '\\' and '/'
    }
  }
}

}  // namespace

// A body without escapes is copied as it is; otherwise its size bounds the output, since every
// escape decodes to fewer bytes than it is written with.
std::string JsonReader::Value::String() const {
  std::string_view body = text_.substr(1, text_.size() - 2);
  if (!escaped_) return std::string(body);
  std::string out;
  out.reserve(body.size());
  AppendUnescaped(out, body);
  return out;
}

std::optional<int64_t> JsonReader::Value::Int64() const {
  // A fraction or exponent rules the number out even when its value is whole, so 1.0 and 1e3 give
  // nullopt; from_chars also reports an out-of-range value, so a 20-digit integer gives nullopt.
  if (kind_ != Kind::kNumber || text_.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), n);
  if (ec != std::errc() || end != text_.data() + text_.size()) return std::nullopt;
  return n;
}

Json JsonReader::Value::ToJson() const {
  return Json::parse(text_.begin(), text_.end(), nullptr, /*allow_exceptions=*/false);
}

JsonReader::JsonReader(std::string_view text) : text_(text) {
  // Starting past the mark hides it from every scan, while failed_at positions still count its
  // bytes.
  if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
}

// Returns false so scanners can write `return Fail();`; the flag never clears, and Peek and
// NextInContainer test it first.
bool JsonReader::Fail() {
  failed_ = true;
  return false;
}

void JsonReader::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

// Nothing is due after a value was taken or after a failure. Running out of text where a value is
// due fails, and so does a first byte that cannot start a value. Only that byte is examined, so
// "tru" is classed as a bool here and refused later by ScanLiteral.
std::optional<JsonReader::Kind> JsonReader::Peek() {
  if (failed_ || !pending_) return std::nullopt;
  SkipSpace();
  if (pos_ == text_.size()) {
    Fail();
    return std::nullopt;
  }
  switch (text_[pos_]) {
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    case '"': return Kind::kString;
    case 't':
    case 'f': return Kind::kBool;
    case 'n': return Kind::kNull;
    default:
      if (text_[pos_] == '-' || IsDigit(text_[pos_])) return Kind::kNumber;
      Fail();
      return std::nullopt;
  }
}

// Container members are taken through a recursive Take from NextKey or NextElement, so stack depth
// follows nesting depth, which Enter caps at kMaxJsonDepth.
std::optional<JsonReader::Value> JsonReader::Take() {
  auto kind = Peek();
  if (!kind) return std::nullopt;
  const size_t start = pos_;
  bool escaped = false;
  bool ok = true;
  switch (*kind) {
    case Kind::kObject:
      // The loop bodies are empty, so each member stays pending and the next NextKey call takes
      // it.
      ok = EnterObject();
      while (NextKey()) {
      }
      break;
    case Kind::kArray:
      ok = EnterArray();
      while (NextElement()) {
      }
      break;
    case Kind::kString: ok = ScanString(escaped); break;
    case Kind::kNumber: ok = ScanNumber(); break;
    case Kind::kNull: ok = ScanLiteral("null"); break;
    case Kind::kBool: ok = ScanLiteral(text_[pos_] == 't' ? "true" : "false"); break;
  }
  if (!ok || failed_) return std::nullopt;
  // Enter already cleared pending_ for containers. The Value spans from the first byte to just
  // past the last one, so a string keeps its quotes.
  pending_ = false;
  return Value(*kind, text_.substr(start, pos_ - start), escaped);
}

// Peek returns nullopt after a failure or when no value is due, so a second Enter without
// NextElement or NextKey returns false. With kMaxJsonDepth containers already open, one more
// bracket fails the text. fresh_ tells NextInContainer that the first member needs no comma.
bool JsonReader::Enter(Kind kind, char close) {
  if (Peek() != kind) return false;
  if (open_.size() == static_cast<size_t>(kMaxJsonDepth)) return Fail();
  ++pos_;
  open_ += close;
  pending_ = false;
  fresh_ = true;
  return true;
}

bool JsonReader::EnterArray() { return Enter(Kind::kArray, ']'); }
bool JsonReader::EnterObject() { return Enter(Kind::kObject, '}'); }

// Scans from a copy of the position and changes no state, so it can run before EnterArray.
// Example: [1, [2, 3], "a,b"] has two commas at depth 1, because the ones in the nested array and
// in the string are skipped, and gives 3.
size_t JsonReader::CountElements() const {
  size_t i = pos_;
  while (i < text_.size() && IsSpace(text_[i])) ++i;
  if (i == text_.size() || text_[i] != '[') return 0;
  ++i;
  while (i < text_.size() && IsSpace(text_[i])) ++i;
  if (i == text_.size() || text_[i] == ']') return 0;
  // Commas directly inside the array, skipping strings and nested containers.
  size_t commas = 0;
  int depth = 1;
  for (; i < text_.size(); ++i) {
    while (i < text_.size() && kDull[static_cast<unsigned char>(text_[i])]) ++i;
    if (i == text_.size()) break;
    switch (text_[i]) {
      case '"':
        // Inside a string a backslash skips itself and the byte after it, so an escaped quote does
        // not end the string.
        for (++i; i < text_.size(); i += text_[i] == '\\' ? 2 : 1) {
          while (i < text_.size() && kPlain[static_cast<unsigned char>(text_[i])]) ++i;
          if (i == text_.size() || text_[i] == '"') break;
        }
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (--depth == 0) return commas + 1;
        break;
      default:  // ','
        if (depth == 1) ++commas;
    }
  }
  return commas + 1;
}

// A close that does not match the innermost container, such as asking for keys inside an array,
// fails the reader. A pending value is taken, and so checked, before the separator is looked for.
bool JsonReader::NextInContainer(char close) {
  if (failed_) return false;
  if (open_.empty() || open_.back() != close) return Fail();
  if (pending_ && !Take()) return false;
  SkipSpace();
  if (pos_ == text_.size()) return Fail();
  char c = text_[pos_];
  if (c == close) {
    ++pos_;
    open_.pop_back();
    // Clearing fresh_ here keeps the outer container from treating its next member as its first;
    // without it "[[] 1]" would pass with no comma.
    fresh_ = false;
    return false;
  }
  // Only the first member comes without a comma, so "[1 2]" fails at the 2 and "[,1]" fails when
  // Take peeks at the comma.
  if (fresh_) {
    fresh_ = false;
    return true;
  }
  if (c != ',') return Fail();
  ++pos_;
  return true;
}

bool JsonReader::NextElement() {
  if (!NextInContainer(']')) return false;
  pending_ = true;
  return true;
}

// A key without escapes is a view into the text; an escaped key is decoded into key_, which the
// next escaped key overwrites. After the colon, the member's value is left pending.
std::optional<std::string_view> JsonReader::NextKey() {
  if (!NextInContainer('}')) return std::nullopt;
  SkipSpace();
  bool escaped = false;
  const size_t start = pos_;
  if (pos_ == text_.size() || text_[pos_] != '"' || !ScanString(escaped)) {
    Fail();
    return std::nullopt;
  }
  std::string_view key = text_.substr(start + 1, pos_ - start - 2);
  if (escaped) {
    key_.clear();
    AppendUnescaped(key_, key);
    key = key_;
  }
  SkipSpace();
  if (pos_ == text_.size() || text_[pos_] != ':') {
    Fail();
    return std::nullopt;
  }
  ++pos_;
  pending_ = true;
  return key;
}

void JsonReader::Finish() {
  // A top-level value the caller never took is taken now. Each open container is then drained,
  // innermost first, and each inner loop ends once its container closes and pops off open_.
  if (open_.empty() && pending_) Take();
  while (!failed_ && !open_.empty()) {
    if (open_.back() == ']') {
      while (NextElement()) {
      }
    } else {
      while (NextKey()) {
      }
    }
  }
  // Enter already capped the depth of the value itself, so only the text after it is measured;
  // apart from this, that text is ignored.
  if (!failed_ && JsonNestingDepth(text_.substr(pos_)) > kMaxJsonDepth) Fail();
}

// The function only ever sets `escaped` and never clears it, so callers start it false. A byte
// that stops the plain run is a quote, a backslash, a refused control byte, or the lead byte of a
// multibyte sequence.
bool JsonReader::ScanString(bool& escaped) {
  ++pos_;  // the opening quote
  while (true) {
    while (pos_ < text_.size() && kPlain[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    if (pos_ == text_.size()) return Fail();
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      escaped = true;
      if (!ScanEscape()) return false;
    } else if (c < 0x20 || !ScanUTF8()) {
      return Fail();
    }
  }
}

bool JsonReader::ScanEscape() {
  ++pos_;  // the backslash
  if (pos_ == text_.size()) return Fail();
  char e = text_[pos_++];
  switch (e) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': break;
    default: return Fail();
  }
  int32_t unit = CodeUnit(text_.substr(pos_));
  if (unit < 0) return Fail();
  pos_ += 4;
  auto code = static_cast<uint32_t>(unit);
  // A lone low surrogate is refused, and a unit outside the surrogate range is complete by itself.
  if (code >= kLowSurrogateFirst && code <= kLowSurrogateLast) return Fail();
  if (code < kHighSurrogateFirst || code >= kLowSurrogateFirst) return true;
  // A high surrogate must be followed by an escaped low one.
  if (!text_.substr(pos_).starts_with("\\u")) return Fail();
  int32_t low = CodeUnit(text_.substr(pos_ + 2));
  if (low < static_cast<int32_t>(kLowSurrogateFirst) || low > static_cast<int32_t>(kLowSurrogateLast)) return Fail();
  pos_ += 6;
  return true;
}

// One well-formed UTF-8 sequence of two to four bytes (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool JsonReader::ScanUTF8() {
  // Reached only with a lead byte of 0x80 or above. Continuation bytes, the overlong two-byte
  // leads C0 and C1, and leads of F5 and above fall to the final else. Example: E2 82 AC passes,
  // because the lead is in E0–EF and both following bytes are in 80–BF.
  auto lead = static_cast<unsigned char>(text_[pos_]);
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  // Checked before the loop, so a sequence cut off by the end of the text is never read past.
  if (text_.size() - pos_ < length) return false;
  for (size_t i = 1; i < length; ++i) {
    auto b = static_cast<unsigned char>(text_[pos_ + i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return false;
  }
  pos_ += length;
  return true;
}

bool JsonReader::ScanNumber() {
  const size_t start = pos_;
  auto digits = [&] {
    size_t from = pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    return pos_ - from;
  };
  auto at = [&](char c) { return pos_ < text_.size() && text_[pos_] == c; };
  if (at('-')) ++pos_;
  size_t integer_digits = 1;
  if (at('0')) {
    ++pos_;  // a leading zero stands alone: what follows it is not part of the number
  } else if ((integer_digits = digits()) == 0) {
    return Fail();
  }
  bool whole = true;
  if (at('.')) {
    ++pos_;
    if (digits() == 0) return Fail();
    whole = false;
  }
  if (at('e') || at('E')) {
    ++pos_;
    if (at('+') || at('-')) ++pos_;
    if (digits() == 0) return Fail();
    whole = false;
  }
  // Example: an 18-digit integer is accepted without strtod; 1e400 has an exponent, so strtod
  // runs, returns infinity, and the text fails.
  if (whole && integer_digits <= kSafeIntegerDigits) return true;
  // Read as a double, the way the general parser does; it refuses what overflows.
  std::string token(text_.substr(start, pos_ - start));
  if (!std::isfinite(std::strtod(token.c_str(), nullptr))) return Fail();
  return true;
}

bool JsonReader::ScanLiteral(std::string_view literal) {
  // Peek saw only the first byte, so "nul" and "fals" fail here. The bytes after the literal are
  // not examined: inside a container, "nullx" fails later at the separator check.
  if (!text_.substr(pos_).starts_with(literal)) return Fail();
  pos_ += literal.size();
  return true;
}

std::string_view JsonKindName(JsonReader::Kind kind) {
  switch (kind) {
    case JsonReader::Kind::kNull: return "null";
    case JsonReader::Kind::kBool: return "boolean";
    case JsonReader::Kind::kNumber: return "number";
    case JsonReader::Kind::kString: return "string";
    case JsonReader::Kind::kArray: return "array";
    case JsonReader::Kind::kObject: return "object";
  }
  return "";
}

Result<void> ReadFirstJSON(std::string_view text, const std::function<Result<void>(JsonReader&)>& read) {
  // Finish runs even when `read` returned an error, so a caller that stopped early on broken text
  // still gets the error for the text.
  JsonReader reader(text);
  Result<void> decoded = read(reader);
  reader.Finish();
  if (!reader.failed()) return decoded;
  // The general parser words the fault. Should the two ever disagree, the
  // reader's refusal stands, with its position.
  auto general = ParseFirstJSON(text);
  if (!general) return Fail(general.error());
  return Fail(Error::Of(kErrInvalidArgument, fmt::format("JSON text not understood at byte {}", reader.failed_at())));
}

}  // namespace qel::utils
