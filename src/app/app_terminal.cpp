#include "app/app_terminal.h"

#include <memory>

#include "sshmanager/terminal_session.h"

namespace qel::app {

void RegisterTerminalBindings(bridge::Dispatcher& d, TerminalBindingContext context) {
  auto ctx = std::make_shared<const TerminalBindingContext>(std::move(context));
  auto clear_todos = [ctx](const std::string& session_id) {
    // Skipped when no assistant is set or when the session id is empty.
    if (ctx->clear_todos && !session_id.empty()) ctx->clear_todos(session_id);
  };

  d.Bind("SSHTerminalOpen", [ctx, clear_todos](int64_t connection_id, int64_t columns, int64_t rows) {
    auto on_output = [ctx](const std::string& id, std::string_view text) {
      ctx->emit("terminal:output:" + id, utils::Json(std::string(text)));
    };
    auto on_close = [ctx, clear_todos](const std::string& id) {
      ctx->emit("terminal:close:" + id, utils::Json());
      clear_todos(id);
    };
    return sshmanager::OpenTerminalSession(ctx->connections(), connection_id, columns, rows, std::move(on_output),
                                           std::move(on_close));
  });
  d.Bind("SSHTerminalWrite", [](const std::string& session_id, const std::string& text) {
    return sshmanager::WriteToTerminal(session_id, text);
  });
  d.Bind("SSHTerminalTrackCommand", [](const std::string& session_id, const std::string& command) {
    sshmanager::TrackTerminalCommand(session_id, command);
  });
  d.Bind("SSHTerminalResize", [](const std::string& session_id, int64_t columns, int64_t rows) {
    return sshmanager::ResizeTerminal(session_id, columns, rows);
  });
  d.Bind("SSHTerminalClose", [clear_todos](const std::string& session_id) {
    sshmanager::CloseTerminalSession(session_id);
    // Cleared right after the close call, so the list may also be cleared a second time through
    // on_close.
    clear_todos(session_id);
  });
}

}  // namespace qel::app
