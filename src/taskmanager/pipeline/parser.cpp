/*
 * Builds the task step tree from pipeline text by recursive descent. Parse tokenizes the whole
 * text first, then Parser walks toks_ with pos_, one method per statement form, and stops at the
 * first error. Quoted run targets are turned into ids through the resolver as they are met. Step
 * ids come from one counter, and if and loop steps take theirs after their blocks. loop_depth_
 * decides where break and continue are allowed, and block_depth_ caps nesting at kMaxBlockDepth.
 */
#include "taskmanager/pipeline/parser.h"

#include <fmt/format.h>

#include <charconv>
#include <string>
#include <utility>

#include "taskmanager/pipeline/lexer.h"
#include "taskmanager/pipeline/nesting_limit.h"
#include "utils/quote.h"

namespace qel::taskmanager::pipeline {
namespace {

template <typename T>
using Parsed = std::expected<T, ParseError>;

// These are the kinds that may stand as a value: argument values, condition operands, and a loop
// count or source. Keyword tokens are not among them.
bool IsValueToken(TokKind kind) {
  return kind == TokIdent || kind == TokString || kind == TokInterp || kind == TokBareword || kind == TokNumber;
}

// Only the resolver's own sentinel counts; a wrapped one carries other text.
bool IsSentinel(const qel::Error& err, const ErrorKind& kind) { return err.Is(kind) && err.message() == kind.name; }

class Parser {
 public:
  Parser(std::vector<Token> tokens, ScriptResolver& resolver) : toks_(std::move(tokens)), resolver_(resolver) {}

  // Statements are separated by one or more line ends, and blank lines before the first statement
  // and after the last are skipped.
  Parsed<std::vector<TaskStep>> parseProgram() {
    std::vector<TaskStep> steps;
    skipNewlines();
    while (peek().Kind != TokEOF) {
      steps.push_back(QEL_TRY(parseStatement()));
      skipNewlines();
    }
    return steps;
  }

 private:
  // Always in range, because advance never steps past the TokEOF that Tokenize appends last.
  const Token& peek() const { return toks_[pos_]; }

  // Never moves past the final TokEOF.
  void advance() {
    if (toks_[pos_].Kind != TokEOF) ++pos_;
  }

  bool accept(TokKind kind) {
    if (peek().Kind != kind) return false;
    advance();
    return true;
  }

  Parsed<Token> expect(TokKind kind, std::string_view message) {
    if (peek().Kind != kind) return failAt(peek(), std::string(message));
    Token tok = peek();
    advance();
    return tok;
  }

  void skipNewlines() {
    while (accept(TokNewline)) {
    }
  }

  // For "repeat 2 {\nrun #7\n}\n" the run step becomes "p-1" and the loop "p-2", because loopStep
  // asks for its id after the body.
  std::string nextStepID() { return fmt::format("p-{}", ++step_counter_); }

  static std::unexpected<ParseError> failAt(const Token& tok, std::string message) {
    return std::unexpected(ParseError{tok.Line, tok.Column, std::move(message)});
  }
  static std::unexpected<ParseError> failLine(int line, std::string message) {
    return std::unexpected(ParseError{line, 0, std::move(message)});
  }

  Parsed<TaskStep> parseStatement() {
    const Token& tok = peek();
    switch (tok.Kind) {
      case TokRun:
      case TokInline:
        return parseRunOrInline();
      case TokTry: {
        advance();
        TaskStep step = QEL_TRY(parseRunOrInline());
        step.continue_on_error = true;
        return step;
      }
      case TokIf:
        return parseIf();
      case TokForeach:
        return parseForeach();
      case TokRepeat:
        return parseRepeat();
      case TokBreak:
      // Only loop bodies raise loop_depth_ and if blocks leave it alone, so break inside an if
      // inside a loop is accepted.
      case TokContinue: {
        const bool is_break = tok.Kind == TokBreak;
        if (loop_depth_ == 0) return failAt(tok, is_break ? "'break' outside loop" : "'continue' outside loop");
        advance();
        // No line end is required here, so "repeat 3 { break }" on one line parses.
        accept(TokNewline);
        TaskStep step;
        step.id = nextStepID();
        step.type = is_break ? kStepBreak : kStepContinue;
        return step;
      }
      default:
        return failAt(tok, fmt::format("unexpected token {}", utils::GoQuote(tok.Lexeme)));
    }
  }

  // The token in the keyword's place decides: run reads a run statement and
  // anything else (after try) is read as if it were inline.
  Parsed<TaskStep> parseRunOrInline() {
    const Token keyword = peek();
    advance();
    if (keyword.Kind == TokRun) return parseRunBody(keyword);
    return parseInlineBody();
  }

  Parsed<TaskStep> parseRunBody(const Token& run) {
    TaskStep step;
    step.id = nextStepID();
    step.type = kStepScript;
    const Token target = peek();
    if (target.Kind == TokString) {
      advance();
      // The name is resolved now. The resolver's own not-found and ambiguous errors become
      // line-only messages at the run keyword, and any other error keeps its message.
      auto id = resolver_.ResolveByName(target.Lexeme);
      if (!id) {
        const qel::Error& err = id.error();
        if (IsSentinel(err, kErrScriptNotFound)) {
          return failLine(run.Line, fmt::format("unknown script {}", utils::GoQuote(target.Lexeme)));
        }
        if (IsSentinel(err, kErrScriptAmbiguous)) {
          return failLine(run.Line, fmt::format("script {} is ambiguous, use #ID", utils::GoQuote(target.Lexeme)));
        }
        return failLine(run.Line, err.message());
      }
      step.script_id = *id;
    } else if (target.Kind == TokScriptRef) {
      advance();
      step.script_id = QEL_TRY(scriptIDFrom(target));
    } else {
      return failAt(target, "expected script name or #ID after 'run'");
    }
    QEL_TRY(parseArgsAndArrow(step));
    // A run statement must end its line, so "run #1 }" fails here after parseArgsAndArrow stops at
    // the "}".
    if (!accept(TokNewline)) return failAt(peek(), "expected newline at end of statement");
    return step;
  }

  // "#" references are taken as written, without asking the store, so a step
  // can name a script that is created later. Digits of other scripts and
  // numbers beyond the id range name no script anyone meant: refuse them
  // rather than store a different id.
  static Parsed<int64_t> scriptIDFrom(const Token& ref) {
    int64_t id = 0;
    const char* first = ref.Lexeme.data();
    const char* last = first + ref.Lexeme.size();
    // "#42" gives 42. "#99999999999999999999" exceeds int64_t, so from_chars reports
    // result_out_of_range and the reference is refused.
    auto [end, ec] = std::from_chars(first, last, id);
    if (ec != std::errc() || end != last) {
      return failAt(ref, fmt::format("invalid script reference {}", utils::GoQuote("#" + ref.Lexeme)));
    }
    return id;
  }

  Parsed<TaskStep> parseInlineBody() {
    TaskStep step;
    step.id = nextStepID();
    step.type = kStepScript;
    step.inline_language = "shell";
    // Any identifier right after inline is taken as the language. In "inline x=1 {", x becomes the
    // language and the "=" then fails as an unexpected token in the arguments.
    if (peek().Kind == TokIdent) {
      step.inline_language = peek().Lexeme;
      advance();
    }
    QEL_TRY(parseArgsAndArrow(step));
    // The lexer emits TokInlineBody and its "}" right after this "{" only when the inline keyword
    // set it up, so the three tokens always come together.
    QEL_TRY(expect(TokLBrace, "expected '{' to open inline body"));
    step.inline_script = QEL_TRY(expect(TokInlineBody, "expected inline body")).Lexeme;
    QEL_TRY(expect(TokRBrace, "expected '}' to close inline body"));
    accept(TokNewline);
    return step;
  }

  Parsed<void> parseArgsAndArrow(TaskStep& step) {
    for (;;) {
      const Token tok = peek();
      switch (tok.Kind) {
        // A "}" ends the list too, so that a run statement closing its block
        // on the same line is told that it needs a line end.
        case TokNewline:
        case TokLBrace:
        case TokRBrace:
          return {};
        case TokIdent:
          advance();
          // The value token's lexeme becomes default_value as it stands: a string is already
          // decoded, and an interpolation keeps its braces.
          if (!accept(TokAssign)) {
            return failAt(tok, fmt::format("unexpected identifier {} (did you forget '=' for an argument?)",
                                           utils::GoQuote(tok.Lexeme)));
          }
          if (!IsValueToken(peek().Kind)) return failAt(peek(), "expected value after '='");
          step.arguments.emplace_back();
          step.arguments.back().name = tok.Lexeme;
          step.arguments.back().default_value = peek().Lexeme;
          advance();
          break;
        // The arrow ends the list, so an argument written after "-> name" fails at the caller's
        // line-end check.
        case TokArrow:
          advance();
          if (peek().Kind != TokIdent) return failAt(peek(), "expected variable name after '->'");
          step.result_name = peek().Lexeme;
          advance();
          return {};
        default:
          return failAt(tok, fmt::format("unexpected token {} in arguments", utils::GoQuote(tok.Lexeme)));
      }
    }
  }

  Parsed<TaskStep> parseIf() {
    advance();
    Condition condition = QEL_TRY(parseCondition());
    std::vector<TaskStep> then_steps = QEL_TRY(parseBlock());
    std::vector<TaskStep> else_steps;
    skipNewlines();
    if (accept(TokElse)) else_steps = QEL_TRY(parseBlock());
    TaskStep step;
    step.id = nextStepID();
    step.type = kStepIf;
    step.if_condition = std::move(condition);
    step.then_steps = std::move(then_steps);
    step.else_steps = std::move(else_steps);
    return step;
  }

  // Clauses are joined by one connective only, and a lone clause gets "AND". "a == 1 || b isEmpty"
  // yields OR with two clauses, while "a == 1 && b == 2 || c == 3" fails at the "||".
  Parsed<Condition> parseCondition() {
    std::vector<ConditionClause> clauses;
    clauses.push_back(QEL_TRY(parseClause()));
    TokKind connective = TokEOF;  // none yet
    while (peek().Kind == TokAnd || peek().Kind == TokOr) {
      if (connective != TokEOF && peek().Kind != connective) {
        return failAt(peek(), "cannot mix '&&' and '||' in one condition");
      }
      connective = peek().Kind;
      advance();
      clauses.push_back(QEL_TRY(parseClause()));
    }
    return Condition{.combinator = connective == TokOr ? "OR" : "AND", .clauses = std::move(clauses)};
  }

  // isEmpty and notEmpty take no right operand and the other operators take one. The operator
  // lexeme is stored as written, such as ">=" or "contains".
  Parsed<ConditionClause> parseClause() {
    ConditionClause clause;
    clause.left = QEL_TRY(readOperand());
    const Token op = peek();
    switch (op.Kind) {
      case TokContains:
      case TokMatches:
      case TokCompare:
        advance();
        clause.op = op.Lexeme;
        clause.right = QEL_TRY(readOperand());
        return clause;
      case TokIsEmpty:
      case TokNotEmpty:
        advance();
        clause.op = op.Lexeme;
        return clause;
      default:
        return failAt(op, fmt::format("expected operator, got {}", utils::GoQuote(op.Lexeme)));
    }
  }

  Parsed<std::string> readOperand() {
    if (!IsValueToken(peek().Kind)) {
      return failAt(peek(), fmt::format("expected operand, got {}", utils::GoQuote(peek().Lexeme)));
    }
    std::string text = peek().Lexeme;
    advance();
    return text;
  }

  Parsed<std::vector<TaskStep>> parseBlock() {
    const Token open = QEL_TRY(expect(TokLBrace, "expected '{'"));
    // The check comes after the "{" is read, so the error points at the brace that goes too deep.
    // With 100 blocks open, the 101st fails.
    if (block_depth_ >= kMaxBlockDepth) {
      return failAt(open, fmt::format("blocks nested more than {} levels deep", kMaxBlockDepth));
    }
    ++block_depth_;
    std::vector<TaskStep> steps;
    skipNewlines();
    while (peek().Kind != TokRBrace) {
      if (peek().Kind == TokEOF) return failLine(peek().Line, "unterminated block");
      steps.push_back(QEL_TRY(parseStatement()));
      skipNewlines();
    }
    advance();
    // Only one line end after "}" is taken here. parseIf then skips any more, so an else may start
    // on a later line.
    accept(TokNewline);
    --block_depth_;
    return steps;
  }

  Parsed<std::vector<TaskStep>> parseLoopBody() {
    ++loop_depth_;
    // loop_depth_ is lowered again whether or not the body parsed.
    auto body = parseBlock();
    --loop_depth_;
    return body;
  }

  Parsed<TaskStep> parseForeach() {
    advance();
    LoopConfig loop;
    loop.kind = "foreach";
    loop.item_name = QEL_TRY(expect(TokIdent, "expected item variable name after 'foreach'")).Lexeme;
    QEL_TRY(expect(TokIn, "expected 'in' after foreach variable"));
    loop.source = QEL_TRY(readOperand());
    // sep is matched by its spelling, since it is not a keyword, and its value must be a quoted
    // string.
    if (peek().Kind == TokIdent && peek().Lexeme == "sep") {
      advance();
      QEL_TRY(expect(TokAssign, "expected '=' after sep"));
      loop.separator = QEL_TRY(expect(TokString, "expected string after sep=")).Lexeme;
    }
    std::vector<TaskStep> body = QEL_TRY(parseLoopBody());
    return loopStep(std::move(loop), std::move(body));
  }

  Parsed<TaskStep> parseRepeat() {
    advance();
    LoopConfig loop;
    loop.kind = "count";
    // The count is any value token kept as text, such as "3" or an interpolation. It is not
    // checked to be a number.
    loop.count = QEL_TRY(readOperand());
    std::vector<TaskStep> body = QEL_TRY(parseLoopBody());
    return loopStep(std::move(loop), std::move(body));
  }

  TaskStep loopStep(LoopConfig loop, std::vector<TaskStep> body) {
    TaskStep step;
    step.id = nextStepID();
    step.type = kStepLoop;
    step.loop = std::move(loop);
    step.body_steps = std::move(body);
    return step;
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  ScriptResolver& resolver_;
  int loop_depth_ = 0;
  int block_depth_ = 0;
  int step_counter_ = 0;
};

}  // namespace

// A lexical fault fails before any step is built or the resolver is asked anything.
std::expected<std::vector<TaskStep>, ParseError> Parse(std::string_view text, ScriptResolver& resolver) {
  std::vector<Token> tokens = QEL_TRY(Tokenize(text));
  return Parser(std::move(tokens), resolver).parseProgram();
}

}  // namespace qel::taskmanager::pipeline
