// Page bindings of terminal sessions and their events.
//
// SSHTerminalOpen starts a session whose output goes to the page as
// "terminal:output:<id>" (one text per event) and whose end is announced by
// "terminal:close:<id>" (no payload) after the red close text. The other four
// bindings write, resize, close and track commands of an open session.
#pragma once

#include <functional>
#include <string>

#include "bridge/dispatcher.h"
#include "sshmanager/ssh_manager.h"
#include "utils/json.h"

namespace qel::app {

// What the terminal bindings need of App. Called on binding and session threads;
// each function must stay valid while sessions may run (close them all first).
struct TerminalBindingContext {
  // The connection store the sessions dial from.
  std::function<const sshmanager::SSHManager&()> connections;
  // Events to the page.
  std::function<void(const std::string& name, const utils::Json& payload)> emit;
  // Clears the AI assistant's todo list of a session; empty while there is no assistant.
  std::function<void(const std::string& session_id)> clear_todos;
};

void RegisterTerminalBindings(bridge::Dispatcher& dispatcher, TerminalBindingContext context);

}  // namespace qel::app
