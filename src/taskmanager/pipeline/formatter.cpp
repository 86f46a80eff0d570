#include "taskmanager/pipeline/formatter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "taskmanager/pipeline/lexer.h"
#include "taskmanager/pipeline/nesting_limit.h"
#include "utils/quote.h"
#include "utils/utf8.h"

namespace qel::taskmanager::pipeline {
namespace {

constexpr std::string_view kIndent = "    ";

constexpr std::array<std::string_view, 10> kOperators = {"==", "!=", ">", "<", ">=", "<=",
                                                         "contains", "matches", "isEmpty", "notEmpty"};

bool IsValidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    auto [code, len] = utils::DecodeRune(text.substr(i));
    if (code == utils::kRuneError && len == 1) return false;
    i += len;
  }
  return true;
}

// The one token the lexer makes of `text` standing alone, when it makes exactly
// one and that token spells the whole text. Everything the formatter writes bare
// is preceded and followed by a blank, a line end or "=", none of which change
// how such a token is read.
std::optional<Token> WholeToken(std::string_view text) {
  auto tokens = Tokenize(text);
  if (!tokens || tokens->size() != 3 || (*tokens)[0].Lexeme != text) return std::nullopt;
  return (*tokens)[0];
}

// A line of only "}" (and blanks) ends an inline body, and the body has no
// escape for it.
bool HasClosingBraceLine(std::string_view script) {
  size_t start = 0;
  while (start <= script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = script.substr(start, end - start);
    if (!line.empty() && line[0] == '}' && line.find_first_not_of(" \t", 1) == std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

// Comment lines are not read back, but a line feed inside one would end it and
// turn the rest into statements.
std::string CommentSafe(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

class Formatter {
 public:
  explicit Formatter(ScriptResolver& resolver) : resolver_(resolver) {}

  Result<std::string> Run(const std::vector<TaskStep>& steps) {
    QEL_TRY(writeSteps(steps, 0));
    return std::move(out_);
  }

 private:
  static std::unexpected<qel::Error> failStep(const TaskStep& step, std::string_view detail) {
    return std::unexpected(qel::Error::Of(
        kErrNotExpressible, fmt::format("cannot write step {} as pipeline text: {}", utils::GoQuote(step.id), detail)));
  }

  void writeIndent(int level) {
    for (int i = 0; i < level; ++i) out_ += kIndent;
  }

  Result<void> writeSteps(const std::vector<TaskStep>& steps, int level) {
    if (level > kMaxBlockDepth) {
      return Fail(qel::Error::Of(kErrNotExpressible,
                                 fmt::format("cannot write steps as pipeline text: blocks nested more than {} levels deep",
                                             kMaxBlockDepth)));
    }
    for (const TaskStep& step : steps) QEL_TRY(writeStep(step, level));
    return {};
  }

  Result<void> writeStep(const TaskStep& step, int level) {
    if (step.type == kStepIf) return writeIf(step, level);
    if (step.type == kStepLoop) return writeLoop(step, level);
    if (step.type == kStepScript || step.type.empty()) return writeScriptStep(step, level);
    writeIndent(level);
    if (step.type == kStepBreak || step.type == kStepContinue) {
      out_ += step.type;
    } else {
      out_ += fmt::format("# <unsupported step type: {}>", CommentSafe(step.type));
    }
    out_ += '\n';
    return {};
  }

  Result<void> writeScriptStep(const TaskStep& step, int level) {
    writeIndent(level);
    if (step.continue_on_error) out_ += "try ";
    if (step.script_id) {
      out_ += "run ";
      // The name is written even when other scripts share it: the reader then
      // reports the ambiguity instead of silently binding to one of them.
      auto name = resolver_.LookupNameByID(*step.script_id);
      if (name) {
        QEL_TRY(writeQuoted(step, "script name", *name));
      } else {
        out_ += fmt::format("#<missing-{}>", *step.script_id);
      }
      QEL_TRY(writeArgsAndArrow(step));
      out_ += '\n';
      return {};
    }
    out_ += "inline";
    if (!step.inline_language.empty()) {
      out_ += ' ';
      QEL_TRY(writeIdentifier(step, "inline language", step.inline_language));
    } else if (!step.arguments.empty()) {
      // The reader takes an identifier right after inline as the language, so
      // the first argument's name would be taken for it. An empty language
      // means the shell anyway.
      out_ += " shell";
    }
    QEL_TRY(writeArgsAndArrow(step));
    if (!IsValidUTF8(step.inline_script)) return failStep(step, "inline script is not valid UTF-8");
    if (HasClosingBraceLine(step.inline_script)) {
      return failStep(step, "inline script has a line holding only \"}\", which would end the block early");
    }
    out_ += " {\n";
    // The closing brace needs a line of its own. An empty script gets none
    // before it, so that it reads back empty rather than as one line feed.
    out_ += step.inline_script;
    if (!step.inline_script.empty() && step.inline_script.back() != '\n') out_ += '\n';
    out_ += "}\n";
    return {};
  }

  Result<void> writeArgsAndArrow(const TaskStep& step) {
    for (const ScriptArgument& arg : step.arguments) {
      out_ += ' ';
      QEL_TRY(writeIdentifier(step, "argument name", arg.name));
      out_ += '=';
      QEL_TRY(writeQuoted(step, "argument value", arg.default_value));
    }
    if (!step.result_name.empty()) {
      out_ += " -> ";
      QEL_TRY(writeIdentifier(step, "result name", step.result_name));
    }
    return {};
  }

  Result<void> writeIf(const TaskStep& step, int level) {
    writeIndent(level);
    out_ += "if ";
    if (step.if_condition) QEL_TRY(writeCondition(step, *step.if_condition));
    out_ += " {\n";
    QEL_TRY(writeSteps(step.then_steps, level + 1));
    writeIndent(level);
    out_ += '}';
    if (!step.else_steps.empty()) {
      out_ += " else {\n";
      QEL_TRY(writeSteps(step.else_steps, level + 1));
      writeIndent(level);
      out_ += '}';
    }
    out_ += '\n';
    return {};
  }

  Result<void> writeCondition(const TaskStep& step, const Condition& condition) {
    if (!condition.clauses) return {};
    const std::string_view connective = condition.combinator == "OR" ? " || " : " && ";
    bool first = true;
    for (const ConditionClause& clause : *condition.clauses) {
      if (!first) out_ += connective;
      first = false;
      if (std::find(kOperators.begin(), kOperators.end(), clause.op) == kOperators.end()) {
        return failStep(step, fmt::format("unknown condition operator {}", utils::GoQuote(clause.op)));
      }
      QEL_TRY(writeOperand(step, "condition operand", clause.left));
      out_ += ' ';
      out_ += clause.op;
      // isEmpty and notEmpty look at the left side only; a right side they may
      // carry has no meaning and is not written.
      if (clause.op != "isEmpty" && clause.op != "notEmpty") {
        out_ += ' ';
        QEL_TRY(writeOperand(step, "condition operand", clause.right));
      }
    }
    return {};
  }

  Result<void> writeLoop(const TaskStep& step, int level) {
    writeIndent(level);
    if (!step.loop) {
      out_ += "# <invalid loop>\n";
      return {};
    }
    const LoopConfig& loop = *step.loop;
    if (loop.kind == "count") {
      out_ += "repeat ";
      QEL_TRY(writeOperand(step, "loop count", loop.count));
    } else if (loop.kind == "foreach") {
      out_ += "foreach ";
      QEL_TRY(writeIdentifier(step, "loop item name", loop.item_name));
      out_ += " in ";
      QEL_TRY(writeOperand(step, "loop source", loop.source));
      if (!loop.separator.empty()) {
        out_ += " sep=";
        QEL_TRY(writeQuoted(step, "loop separator", loop.separator));
      }
    } else {
      out_ += fmt::format("# <unknown loop kind: {}>\n", CommentSafe(loop.kind));
      return {};
    }
    out_ += " {\n";
    QEL_TRY(writeSteps(step.body_steps, level + 1));
    writeIndent(level);
    out_ += "}\n";
    return {};
  }

  // An operand, count or source: bare when the lexer reads the bare text back
  // as the same single value, otherwise as a string, which any value may be.
  Result<void> writeOperand(const TaskStep& step, std::string_view what, const std::string& text) {
    auto tok = WholeToken(text);
    if (tok && (tok->Kind == TokIdent || tok->Kind == TokNumber || tok->Kind == TokBareword || tok->Kind == TokInterp)) {
      out_ += text;
      return {};
    }
    return writeQuoted(step, what, text);
  }

  // Names have no quoted form in the grammar.
  Result<void> writeIdentifier(const TaskStep& step, std::string_view what, const std::string& text) {
    auto tok = WholeToken(text);
    if (!tok || tok->Kind != TokIdent) {
      return failStep(step, fmt::format("{} {} must be one word of letters, digits and '_' that is not a keyword",
                                        what, utils::GoQuote(text)));
    }
    out_ += text;
    return {};
  }

  // A string literal that the lexer decodes to exactly `text`.
  Result<void> writeQuoted(const TaskStep& step, std::string_view what, std::string_view text) {
    if (!IsValidUTF8(text)) return failStep(step, fmt::format("{} is not valid UTF-8", what));
    out_ += '"';
    for (char c : text) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        default: out_ += c; break;
      }
    }
    out_ += '"';
    return {};
  }

  ScriptResolver& resolver_;
  std::string out_;
};

}  // namespace

Result<std::string> Format(const std::vector<TaskStep>& steps, ScriptResolver& resolver) {
  return Formatter(resolver).Run(steps);
}

}  // namespace qel::taskmanager::pipeline
