/*
 * Writes Json values as text matching Go's encoding/json, and reads text back into Json values and
 * typed records. Output walks the value recursively, and strings and floats go through their own
 * Go-style writers. Both parsers count nesting first and refuse depth above kMaxJsonDepth before
 * the library recurses. ObjectReader drives the DecodeJsonValue overloads field by field, keeps
 * only the first failure and rewrites it into Go's struct-field wording.
 */
#include "utils/json.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace qel::utils {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Go's float encoding: shortest round-trip digits, plain notation for
// 1e-6 <= |f| < 1e21, otherwise exponent form where a negative two-digit exponent
// loses its leading zero ("1e-07" becomes "1e-7").
void AppendGoFloat(std::string& out, double f) {
  if (!std::isfinite(f)) {  // Go refuses these; null keeps the file valid
    out += "null";
    return;
  }
  char buf[64];
  double abs = std::fabs(f);
  std::to_chars_result r;
  // Zero takes the fixed branch. Example: 1e-7 in scientific form is "1e-07"; the test finds "e-0"
  // four characters from the end and drops the zero, giving "1e-7", while "1e-100" and "1e+21"
  // stay as they are.
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    out += s;
    return;
  }
  // With no precision, to_chars gives the shortest digits that read back to the same double, so
  // 3.0 prints as "3" and 0.1 as "0.1".
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void AppendIndent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// `depth` is the indent level of the value being written: children go one level deeper, and the
// closing bracket returns to `depth`. So {"a":[1]} indented puts "a": [ at two spaces, 1 at four,
// ] at two and } at none.
void AppendValue(std::string& out, const Json& v, JsonStyle style, int depth) {
  switch (v.type()) {
    // Null, discarded and binary values all come out as null.
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      AppendGoFloat(out, v.get<double>());
      return;
    case Json::value_t::string:
      AppendGoJSONString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::array: {
      // Empty containers print as [] or {} with no line break, even in indented style.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (style == JsonStyle::kIndented) AppendIndent(out, depth + 1);
        AppendValue(out, item, style, depth + 1);
      }
      if (style == JsonStyle::kIndented) AppendIndent(out, depth);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (style == JsonStyle::kIndented) AppendIndent(out, depth + 1);
        AppendGoJSONString(out, key);
        out += style == JsonStyle::kIndented ? ": " : ":";
        AppendValue(out, item, style, depth + 1);
      }
      if (style == JsonStyle::kIndented) AppendIndent(out, depth);
      out += '}';
      return;
    }
  }
}

// Only A to Z are folded; every other byte, including each byte of a multi-byte UTF-8 sequence,
// must match exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// All three number kinds read as "number", the word Go's messages use; other types take the
// library's name, such as "string".
std::string JsonTypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return v.type_name();
  }
}

// Example: a string given for an int yields "cannot unmarshal string into Go value of type int",
// tagged invalid argument.
Error TypeError(const Json& v, std::string_view go_type) {
  return Error::Of(kErrInvalidArgument,
                   fmt::format("cannot unmarshal {} into Go value of type {}", JsonTypeName(v), go_type));
}

}  // namespace

// A backslash inside a string skips the next character, so an escaped quote does not end the
// string, and brackets inside strings are not counted. Example: [{"a":"]"}] gives 2.
int JsonNestingDepth(std::string_view text) {
  int depth = 0, max_depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') max_depth = std::max(max_depth, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return max_depth;
}

void AppendGoJSONString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&': AppendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) AppendUnicodeEscape(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    auto [code, len] = DecodeRune(text.substr(i));
    if (code == kRuneError && len == 1) {
      out += "\\ufffd";
    } else if (code == 0x2028 || code == 0x2029) {
      AppendUnicodeEscape(out, code);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

std::string ToGoJSON(const Json& value, JsonStyle style, FinalNewline newline) {
  std::string out;
  AppendValue(out, value, style, 0);
  if (newline == FinalNewline::kYes) out += '\n';
  return out;
}

Result<Json> ParseJSON(std::string_view text) {
  // The depth check comes first, so text that is both too deep and malformed reports the depth.
  if (JsonNestingDepth(text) > kMaxJsonDepth) {
    return Fail(Error::Of(kErrInvalidArgument,
                          fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth)));
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // parse_error for broken text, out_of_range for numbers too large to hold.
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    // Everything up to and including the first "] " is dropped; a message without it is kept
    // whole.
    if (auto pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
    return Fail(Error::Of(kErrInvalidArgument, std::string(what)));
  }
}

Result<Json> ParseFirstJSON(std::string_view text) {
  // Empty or white-space-only text fails with a plain "EOF" that carries no kind, unlike the other
  // failures here.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("EOF");
  if (JsonNestingDepth(text) > kMaxJsonDepth) {
    return Fail(Error::Of(kErrInvalidArgument,
                          fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth)));
  }
  // A non-strict parse stops after the first value and leaves the rest unread.
  Json value;
  // The DOM builder fills `value` from SAX events; allow_exceptions makes it throw on bad input,
  // and the catches below turn that into results.
  nlohmann::detail::json_sax_dom_parser<Json> builder(value, /*allow_exceptions_=*/true);
  try {
    Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, /*strict=*/false);
  } catch (const Json::parse_error& e) {
    std::string_view what = e.what();
    if (auto pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
    return Fail(Error::Of(kErrInvalidArgument, std::string(what)));
  } catch (const Json::exception& e) {
    return Fail(Error::Of(kErrInvalidArgument, e.what()));
  }
  return value;
}

// A non-object has no keys. The case-insensitive scan runs in insertion order, so when several
// keys differ only in case, the earliest wins.
const Json* FindKey(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(key); it != object.end()) return &*it;
  for (const auto& [k, v] : object.items()) {
    if (EqualFoldASCII(k, key)) return &v;
  }
  return nullptr;
}

Result<void> DecodeJsonValue(const Json& v, std::string& out) {
  if (!v.is_string()) return Fail(TypeError(v, "string"));
  out = v.get<std::string>();
  return {};
}

Result<void> DecodeJsonValue(const Json& v, bool& out) {
  if (!v.is_boolean()) return Fail(TypeError(v, "bool"));
  out = v.get<bool>();
  return {};
}

Result<void> DecodeJsonValue(const Json& v, double& out) {
  if (!v.is_number()) return Fail(TypeError(v, "float64"));
  out = v.get<double>();
  return {};
}

Result<void> DecodeJsonValue(const Json& v, Json& out) {
  // Copied as is, with no type check, so any value succeeds.
  out = v;
  return {};
}

Result<void> DecodeJsonInteger(const Json& v, int64_t& out, int64_t min, int64_t max,
                               std::string_view type_name) {
  // The library reports unsigned numbers as integers too, so they are excluded here and take the
  // next branch.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t n = v.get<int64_t>();
    if (n < min || n > max) return Fail(TypeError(v, type_name));
    out = n;
    return {};
  }
  // Only max is checked here. Example: 300 for a uint8 (max 255) fails with type "uint"; a passing
  // value is at most max, so the cast below keeps it.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(max)) return Fail(TypeError(v, type_name));
    out = static_cast<int64_t>(n);
    return {};
  }
  // Example: 3.5 for an int yields "cannot unmarshal number 3.5 into Go value of type int".
  if (v.is_number_float()) {
    // Go accepts 3.0 for an int only when written without a fraction; a float
    // value here means the text had one.
    return Fail(Error::Of(kErrInvalidArgument,
                          fmt::format("cannot unmarshal number {} into Go value of type {}",
                                      ToGoJSON(v, JsonStyle::kCompact), type_name)));
  }
  return Fail(TypeError(v, type_name));
}

ObjectReader::ObjectReader(const Json& object, std::string_view type_name, UnknownKeys unknown)
    : type_name_(type_name), unknown_(unknown) {
  // A non-object leaves object_ null and records the error, so every Field call skips decoding and
  // Finish returns that error.
  if (object.is_object()) {
    object_ = &object;
  } else {
    error_ = Error::Of(kErrInvalidArgument,
                       fmt::format("json: cannot unmarshal {} into Go value of type {}",
                                   JsonTypeName(object), type_name));
  }
}

void ObjectReader::SetFieldError(std::string_view key, const Error& cause) {
  std::string text = cause.message();
  // Name the field the way Go does: "... into Go struct field Task.name of type string".
  constexpr std::string_view kGoValue = "into Go value of type";
  // Example: "cannot unmarshal number into Go value of type string" for key name of Task becomes
  // "json: cannot unmarshal number into Go struct field Task.name of type string". The key is the
  // one passed to Field; texts without the phrase only gain the prefix.
  if (auto pos = text.find(kGoValue); pos != std::string::npos) {
    text.replace(pos, kGoValue.size(),
                 fmt::format("into Go struct field {}.{} of type", type_name_, key));
  }
  if (!text.starts_with("json: ")) text = "json: " + text;
  error_ = Error::Of(kErrInvalidArgument, std::move(text));
}

Result<void> ObjectReader::Finish() {
  if (error_) return Fail(*error_);
  // Each member must match a name given to Field, exactly or ignoring ASCII case; the first
  // unmatched key fails. known_ holds views of those names, so the names must still be alive here.
  if (unknown_ == UnknownKeys::kReject) {
    for (const auto& [k, v] : object_->items()) {
      bool known = false;
      for (auto name : known_) {
        if (k == name || EqualFoldASCII(k, name)) {
          known = true;
          break;
        }
      }
      if (!known) {
        return Fail(Error::Of(kErrInvalidArgument, fmt::format("json: unknown field \"{}\"", k)));
      }
    }
  }
  return {};
}

}  // namespace qel::utils
