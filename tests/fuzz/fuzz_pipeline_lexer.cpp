// The pipeline lexer on arbitrary bytes: no crash, no hang, and on success a
// token list of the documented shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "taskmanager/pipeline/lexer.h"

using qel::taskmanager::pipeline::TokEOF;
using qel::taskmanager::pipeline::TokNewline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tokens = qel::taskmanager::pipeline::Tokenize(text);
  if (!tokens) {
    if (tokens.error().Line < 1 || tokens.error().Column < 0 || tokens.error().Message.empty()) std::abort();
    return 0;
  }
  // Exactly one end token, last; newlines never first, never doubled, and
  // before the end whenever any token exists.
  if (tokens->empty() || tokens->back().Kind != TokEOF) std::abort();
  const size_t n = tokens->size();
  if (n > 1 && (*tokens)[n - 2].Kind != TokNewline) std::abort();
  int line = 1, column = 1;
  for (size_t i = 0; i < n; ++i) {
    const auto& t = (*tokens)[i];
    if (i + 1 < n && t.Kind == TokEOF) std::abort();
    if (t.Kind == TokNewline && (i == 0 || (*tokens)[i - 1].Kind == TokNewline)) std::abort();
    if (t.Line < 1 || t.Column < 1) std::abort();
    // Positions never go backwards (an inline body shares its brace's position).
    if (t.Line < line || (t.Line == line && t.Column < column)) std::abort();
    line = t.Line;
    column = t.Column;
  }
  return 0;
}
