// The tokens of pipeline text, the editable text form of a task's steps.
#pragma once

#include <string>

namespace qel::taskmanager::pipeline {

// What a token is. The values are stable: the page and the tests name kinds by
// number, so new kinds may only be appended.
enum TokKind : int {
  TokEOF = 0,       // end of the text; always the last token
  TokNewline,       // end of a line that holds at least one token
  TokRun,           // keyword "run"
  TokInline,        // keyword "inline"
  TokIf,            // keyword "if"
  TokElse,          // keyword "else"
  TokForeach,       // keyword "foreach"
  TokIn,            // keyword "in"
  TokRepeat,        // keyword "repeat"
  TokBreak,         // keyword "break"
  TokContinue,      // keyword "continue"
  TokTry,           // keyword "try"
  TokContains,      // keyword "contains"
  TokMatches,       // keyword "matches"
  TokIsEmpty,       // keyword "isEmpty"
  TokNotEmpty,      // keyword "notEmpty"
  TokIdent,         // identifier that is not a keyword
  TokString,        // double-quoted string; the lexeme is the decoded value
  TokInterp,        // {{...}}; the lexeme keeps both pairs of braces
  TokBareword,      // bare word, or an identifier right after "="
  TokNumber,        // run of decimal digits
  TokLBrace,        // "{"
  TokRBrace,        // "}"
  TokAssign,        // "="
  TokArrow,         // "->"
  TokAnd,           // "&&"
  TokOr,            // "||"
  TokCompare,       // "==", "!=", "<", "<=", ">", ">="
  TokScriptRef,     // "#" and digits; the lexeme is the digits only
  TokInlineBody,    // raw body of an inline statement, exactly as written
};

// One lexical unit. Positions count from 1; columns count characters (code
// points), not bytes, so the editor can place a marker under non-ASCII text.
struct Token {
  TokKind Kind = TokEOF;
  std::string Lexeme;
  int Line = 0;
  int Column = 0;

  bool operator==(const Token&) const = default;
};

}  // namespace qel::taskmanager::pipeline
