/*
 * Turns pipeline text into tokens in one forward pass over a copy made valid UTF-8, so every
 * character is a whole code point and a column counts characters. Run calls next until the text is
 * used up, and next skips blanks and picks a reader from the first character. Reading the inline
 * keyword sets pending_inline_, so the next single "{" swallows the raw body up to its closing
 * line and script text is never tokenized. Runs of line ends collapse to one TokNewline, and any
 * token stream ends in TokNewline then TokEOF.
 */
#include "taskmanager/pipeline/lexer.h"

#include <array>
#include <string>
#include <utility>

#include "taskmanager/pipeline/unicode_classes.h"
#include "utils/utf8.h"

namespace qel::taskmanager::pipeline {
namespace {

using LexResult = std::expected<void, ParseError>;

// KeywordOrIdent searches this list in order, and any word not in it is an identifier. "sep" is
// not listed; the parser checks its spelling.
constexpr std::array<std::pair<std::string_view, TokKind>, 14> kKeywords = {{
    {"run", TokRun},
    {"inline", TokInline},
    {"if", TokIf},
    {"else", TokElse},
    {"foreach", TokForeach},
    {"in", TokIn},
    {"repeat", TokRepeat},
    {"break", TokBreak},
    {"continue", TokContinue},
    {"try", TokTry},
    {"contains", TokContains},
    {"matches", TokMatches},
    {"isEmpty", TokIsEmpty},
    {"notEmpty", TokNotEmpty},
}};

// Keywords are case-sensitive: "Run" and "RUN" are identifiers.
TokKind KeywordOrIdent(std::string_view word) {
  for (const auto& [spelling, kind] : kKeywords) {
    if (spelling == word) return kind;
  }
  return TokIdent;
}

// Every invalid byte becomes one U+FFFD, so that a character (and a column) is
// always one code point of valid UTF-8 and lexemes can be cut from the text.
std::string ValidText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    auto [code, len] = utils::DecodeRune(text.substr(i));
    // DecodeRune reports an undecodable byte as kRuneError with length 1. A U+FFFD actually
    // present in the text decodes with length 3 and is copied unchanged.
    if (code == utils::kRuneError && len == 1) {
      utils::AppendRune(out, utils::kRuneError);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool IsBlank(uint32_t c) { return c == ' ' || c == '\t'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : src_(ValidText(text)) {}

  std::expected<std::vector<Token>, ParseError> Run() {
    while (!eof()) {
      if (auto r = next(); !r) return std::unexpected(std::move(r).error());
    }
    // This gives the last statement its line end even without a final line feed, so "break" alone
    // lexes as TokBreak, TokNewline, TokEOF. Empty token lists get none.
    if (!tokens_.empty() && tokens_.back().Kind != TokNewline) emit(TokNewline, "\n", line_, col_);
    emit(TokEOF, "", line_, col_);
    return std::move(tokens_);
  }

 private:
  // Returned past the end of the text. It lies above every Unicode code point, so it never equals
  // a character compared against it.
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  bool eof() const { return pos_ >= src_.size(); }

  uint32_t charAt(size_t pos) const {
    if (pos >= src_.size()) return kNone;
    auto b = static_cast<unsigned char>(src_[pos]);
    if (b < 0x80) return b;
    return utils::DecodeRune(std::string_view(src_).substr(pos)).code;
  }

  // Takes the byte length from the lead byte alone, so 0xE4 gives 3. This relies on ValidText
  // having left only well-formed sequences in src_.
  size_t lengthAt(size_t pos) const {
    auto b = static_cast<unsigned char>(src_[pos]);
    return b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  }

  uint32_t peek() const { return charAt(pos_); }
  uint32_t peekNext() const { return eof() ? kNone : charAt(pos_ + lengthAt(pos_)); }

  // A line feed moves to column 1 of the next line. Other characters add one column whatever their
  // byte length: in "日=" the "=" is column 2 but byte 3.
  void advance() {
    if (src_[pos_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    pos_ += lengthAt(pos_);
  }

  void skipBlanks() {
    while (!eof() && IsBlank(peek())) advance();
  }

  void emit(TokKind kind, std::string lexeme, int line, int col) {
    tokens_.push_back(Token{kind, std::move(lexeme), line, col});
  }

  TokKind lastKind() const { return tokens_.empty() ? TokEOF : tokens_.back().Kind; }

  std::string_view slice(size_t from) const { return std::string_view(src_).substr(from, pos_ - from); }

  static std::unexpected<ParseError> fail(int line, int col, std::string message) {
    return std::unexpected(ParseError{line, col, std::move(message)});
  }

  LexResult next() {
    skipBlanks();
    if (eof()) return {};
    const int line = line_, col = col_;
    const uint32_t c = peek();
    switch (c) {
      // A "#" followed by a digit is a script reference whose lexeme holds only the digits, so
      // "#42" gives "42". Any other "#" starts a comment up to the line feed. That line feed is
      // left for the next call, so it still ends the statement.
      case '#':
        if (IsDecimalDigit(peekNext())) {
          advance();
          emit(TokScriptRef, readDigits(), line, col);
        } else {
          while (!eof() && peek() != '\n') advance();
        }
        return {};
      // Leading line ends, and the line ends of blank or comment-only lines, add no token. For
      // example, "\n\nrun x\n\n" gives run, x, one newline and EOF.
      case '\n':
        advance();
        if (!tokens_.empty() && lastKind() != TokNewline) emit(TokNewline, "\n", line, col);
        return {};
      case '"':
        return readString();
      case '!':
        advance();
        if (peek() != '=') return fail(line, col, "unexpected '!'; did you mean '!='?");
        advance();
        emit(TokCompare, "!=", line, col);
        return {};
      case '&':
        advance();
        if (peek() != '&') return fail(line, col, "unexpected '&'; did you mean '&&'?");
        advance();
        emit(TokAnd, "&&", line, col);
        return {};
      case '|':
        advance();
        if (peek() != '|') return fail(line, col, "unexpected '|'; did you mean '||'?");
        advance();
        emit(TokOr, "||", line, col);
        return {};
      case '<':
      case '>': {
        advance();
        std::string op(1, static_cast<char>(c));
        if (peek() == '=') {
          advance();
          op += '=';
        }
        emit(TokCompare, std::move(op), line, col);
        return {};
      }
      // A lone "=" also makes readIdent read the following word as a bareword.
      case '=':
        advance();
        if (peek() == '=') {
          advance();
          emit(TokCompare, "==", line, col);
        } else {
          emit(TokAssign, "=", line, col);
        }
        return {};
      // Two braces begin an interpolation. A single brace opens a raw body only if an inline
      // keyword was read since the last body.
      case '{':
        if (peekNext() == '{') return readInterp();
        advance();
        emit(TokLBrace, "{", line, col);
        if (pending_inline_) {
          pending_inline_ = false;
          return consumeInlineBody(line, col);
        }
        return {};
      case '}':
        advance();
        emit(TokRBrace, "}", line, col);
        return {};
      // A "-" not followed by ">" falls through to readBareword, so "-5" is one TokBareword rather
      // than a number.
      case '-':
        if (peekNext() == '>') {
          advance();
          advance();
          emit(TokArrow, "->", line, col);
          return {};
        }
        break;
      default:
        break;
    }
    if (IsLetter(c) || c == '_') {
      readIdent(line, col);
    } else if (IsDecimalDigit(c)) {
      emit(TokNumber, readDigits(), line, col);
    } else {
      readBareword(line, col);
    }
    return {};
  }

  std::string readDigits() {
    const size_t start = pos_;
    while (!eof() && IsDecimalDigit(peek())) advance();
    return std::string(slice(start));
  }

  void readIdent(int line, int col) {
    const size_t start = pos_;
    while (!eof()) {
      const uint32_t c = peek();
      if (!IsLetter(c) && !IsDecimalDigit(c) && c != '_') break;
      advance();
    }
    std::string word(slice(start));
    // After "=" every word is a value, so an argument may have the value "if".
    if (lastKind() == TokAssign) {
      emit(TokBareword, std::move(word), line, col);
      return;
    }
    // Only a word read as the inline keyword sets pending_inline_. After "=" the word is a
    // bareword and sets nothing, so x=inline opens no raw body.
    const TokKind kind = KeywordOrIdent(word);
    if (kind == TokInline) pending_inline_ = true;
    emit(kind, std::move(word), line, col);
  }

  // Reads up to a blank, line end, quote, "=" or brace. So "a/b.txt" is one token, and a "<" or
  // "#" inside the word stays part of it.
  void readBareword(int line, int col) {
    const size_t start = pos_;
    while (!eof()) {
      const uint32_t c = peek();
      if (IsBlank(c) || c == '\n' || c == '"' || c == '=' || c == '{' || c == '}') break;
      advance();
    }
    emit(TokBareword, std::string(slice(start)), line, col);
  }

  LexResult readString() {
    const int line = line_, col = col_;
    advance();  // the opening quote
    std::string value;
    for (;;) {
      if (eof() || peek() == '\n') return fail(line, col, "unterminated string");
      const size_t at = pos_;
      const uint32_t c = peek();
      advance();
      if (c == '"') {
        emit(TokString, std::move(value), line, col);
        return {};
      }
      // A backslash that is the last character of the text is kept as itself, and the next turn of
      // the loop reports the string as unterminated.
      if (c == '\\' && !eof()) {
        const uint32_t escaped = peek();
        advance();
        switch (escaped) {
          case '"': value += '"'; break;
          case '\\': value += '\\'; break;
          case 'n': value += '\n'; break;
          case 't': value += '\t'; break;
          // Unknown escapes (\r included) keep both characters, so Windows
          // paths survive; a backslash before a line end continues the string.
          default: value.append(std::string_view(src_).substr(at, pos_ - at)); break;
        }
        continue;
      }
      value.append(slice(at));
    }
  }

  // Produces one TokInterp whose lexeme keeps both pairs of braces. The contents are not examined
  // and may span lines, which advance the line count as usual.
  LexResult readInterp() {
    const int line = line_, col = col_;
    const size_t start = pos_;
    advance();
    advance();
    for (;;) {
      if (eof()) return fail(line, col, "unterminated interpolation");
      if (peek() == '}' && peekNext() == '}') {
        advance();
        advance();
        emit(TokInterp, std::string(slice(start)), line, col);
        return {};
      }
      advance();
    }
  }

  // Reads the raw body after the "{" that ends an inline statement's head. The
  // body ends at the first line that is "}" in column 1, optionally followed by
  // blanks; an indented "}" or a "}" with more text belongs to the body, so
  // scripts keep their own braces.
  LexResult consumeInlineBody(int brace_line, int brace_col) {
    skipBlanks();
    if (eof() || peek() != '\n') return fail(brace_line, 0, "inline body must start on a new line after '{'");
    advance();
    // The body starts after that line feed and keeps the line feed before the closing brace. So
    // "{\necho hi\n}\n" yields "echo hi\n", and "{\n}" yields an empty body.
    const size_t body_start = pos_;
    for (;;) {
      if (eof()) return fail(brace_line, 0, "unterminated inline block");
      if (peek() == '}' && col_ == 1) {
        const size_t close_pos = pos_;
        const int close_line = line_;
        advance();
        skipBlanks();
        if (eof() || peek() == '\n') {
          emit(TokInlineBody, std::string(std::string_view(src_).substr(body_start, close_pos - body_start)),
               brace_line, brace_col);
          emit(TokRBrace, "}", close_line, 1);
          return {};
        }
        // When text follows the "}", it belongs to the body. The scan rewinds to the brace so that
        // the advance below steps over only that character, and scanning goes on.
        pos_ = close_pos;
        line_ = close_line;
        col_ = 1;
      }
      advance();
    }
  }

  std::string src_;
  size_t pos_ = 0;
  int line_ = 1;
  int col_ = 1;
  std::vector<Token> tokens_;
  bool pending_inline_ = false;
};

}  // namespace

std::expected<std::vector<Token>, ParseError> Tokenize(std::string_view text) { return Lexer(text).Run(); }

}  // namespace qel::taskmanager::pipeline
