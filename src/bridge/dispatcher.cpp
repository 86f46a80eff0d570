#include "bridge/dispatcher.h"

#include <exception>

#include <fmt/format.h>

#include "utils/logging.h"

namespace qel::bridge {

namespace {

Reply ErrorReply(std::string message) {
  Json body = Json::object();
  body["error"] = std::move(message);
  return Reply{std::move(body)};
}

}  // namespace

namespace detail {

std::string ArgumentError(std::string_view method, size_t index, const Error& cause) {
  return fmt::format("App.{}: argument {}: {}", method, index + 1, cause.message());
}

std::string ArityError(std::string_view method, size_t expected, size_t got) {
  return fmt::format("App.{}: expects {} argument{}, got {}", method, expected,
                     expected == 1 ? "" : "s", got);
}

}  // namespace detail

void Dispatcher::Add(std::string method, Handler handler) {
  std::unique_lock lock(mu_);
  auto [it, inserted] = handlers_.emplace(std::move(method), std::move(handler));
  if (!inserted) {
    // Two bindings with one name would make the page reach whichever registered
    // last; that is a wiring bug, caught the first time the program starts.
    QEL_LOG("bridge: binding {} registered twice", it->first);
    std::abort();
  }
}

bool Dispatcher::Has(std::string_view method) const {
  std::shared_lock lock(mu_);
  return handlers_.find(method) != handlers_.end();
}

std::vector<std::string> Dispatcher::Methods() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

Reply Dispatcher::Call(std::string_view method, const Json& args) const {
  if (!ready()) return ErrorReply("the application is still starting, try again in a moment");
  Handler handler;
  {
    std::shared_lock lock(mu_);
    auto it = handlers_.find(method);
    if (it == handlers_.end()) return ErrorReply(fmt::format("unknown method main.App.{}", method));
    handler = it->second;  // a copy, so the call runs without the registry lock
  }
  if (!args.is_array()) {
    return ErrorReply(fmt::format("App.{}: arguments must be a JSON array", method));
  }
  Result<Json> result;
  try {
    result = handler(args);
  } catch (const std::exception& e) {
    // Bindings return errors as values; an exception here is a library throwing
    // past its wrapper. The page gets an answer and the process keeps running.
    QEL_LOG("bridge: App.{} threw: {}", method, e.what());
    return ErrorReply(fmt::format("App.{}: internal error: {}", method, e.what()));
  }
  if (!result) return ErrorReply(result.error().message());
  Json body = Json::object();
  body["result"] = std::move(*result);
  return Reply{std::move(body)};
}

Reply Dispatcher::CallWithText(std::string_view method, std::string_view args_text) const {
  auto args = utils::ParseJSON(args_text);
  if (!args) return ErrorReply(fmt::format("App.{}: arguments are not valid JSON: {}", method,
                                           args.error().message()));
  return Call(method, *args);
}

}  // namespace qel::bridge
