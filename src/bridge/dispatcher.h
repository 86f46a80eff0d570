// The binding dispatcher: page calls by method name, decoded into typed C++ calls.
//
// A transport (the WebKit script-message handler or the loopback HTTP server)
// hands over a method name and the JSON array of arguments; the dispatcher
// decodes each argument into the bound function's parameter type, runs it and
// answers {"result": ...} or {"error": "..."}. A wrong number of arguments or an
// argument of the wrong type is an error answer, never a crash.
//
// Registration happens before the transports start; Call is safe from any number
// of threads at once (each transport runs every call on a thread of its own).
// Calls are refused until MarkReady, which the application calls once its
// start-up hook has run.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/encode_result.h"
#include "utils/error.h"
#include "utils/json.h"

namespace qel::bridge {

using utils::Json;

// The answer of one call as the page receives it.
struct Reply {
  Json body;  // {"result": ...} or {"error": "..."}
  bool ok() const { return !body.contains("error"); }
};

class Dispatcher {
 public:
  // A bound method after type erasure: decoded arguments in, JSON result out.
  using Handler = std::function<Result<Json>(const Json& args)>;

  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Binds `fn` under `method`. `fn` may take any parameters that
  // utils::DecodeJsonValue understands and return void, a value, Result<void> or
  // Result<T>. Binding a name twice is a programming error and aborts.
  template <typename F>
  void Bind(std::string method, F fn);

  // Runs one call. `args` must be a JSON array; anything else is an error answer.
  Reply Call(std::string_view method, const Json& args) const;

  // Parses `args_text` as JSON first; unparsable text is an error answer.
  Reply CallWithText(std::string_view method, std::string_view args_text) const;

  // Opens the dispatcher for calls; before this every call is refused.
  void MarkReady() { ready_.store(true, std::memory_order_release); }
  bool ready() const { return ready_.load(std::memory_order_acquire); }

  bool Has(std::string_view method) const;
  std::vector<std::string> Methods() const;

 private:
  void Add(std::string method, Handler handler);

  mutable std::shared_mutex mu_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::atomic<bool> ready_{false};
};

namespace detail {

template <typename T>
struct Signature;
template <typename R, typename... A>
struct Signature<R(A...)> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct Signature<R (*)(A...)> : Signature<R(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> : Signature<R(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R(A...)> {};
template <typename F>
  requires requires { &F::operator(); }
struct Signature<F> : Signature<decltype(&F::operator())> {};

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

std::string ArgumentError(std::string_view method, size_t index, const Error& cause);
std::string ArityError(std::string_view method, size_t expected, size_t got);

template <typename Tuple, size_t... I>
Result<void> DecodeArgs([[maybe_unused]] std::string_view method, [[maybe_unused]] const Json& args, Tuple& out,
                        std::index_sequence<I...>) {
  Result<void> status;
  // Decode left to right and stop at the first failure.
  (void)((status = [&]() -> Result<void> {
            const Json& v = args[I];
            if (v.is_null()) return {};  // null leaves the zero value, as the page's JSON expects
            if (auto r = utils::DecodeJsonValue(v, std::get<I>(out)); !r) {
              return Fail(ArgumentError(method, I, r.error()));
            }
            return {};
          }(),
          status.has_value()) &&
         ...);
  return status;
}

template <typename F>
Dispatcher::Handler MakeHandler(std::string method, F fn) {
  using Sig = Signature<F>;
  using Args = typename Sig::Args;
  using R = typename Sig::Return;
  return [method = std::move(method), fn = std::move(fn)](const Json& args) mutable -> Result<Json> {
    constexpr size_t kArity = std::tuple_size_v<Args>;
    if (args.size() != kArity) return Fail(ArityError(method, kArity, args.size()));
    Args decoded{};
    QEL_TRY(DecodeArgs(method, args, decoded, std::make_index_sequence<kArity>{}));
    if constexpr (std::is_void_v<R>) {
      std::apply(fn, std::move(decoded));
      return Json(nullptr);
    } else if constexpr (IsResult<R>::value) {
      auto r = std::apply(fn, std::move(decoded));
      if (!r) return std::unexpected(std::move(r).error());
      if constexpr (std::is_void_v<typename R::value_type>) {
        return Json(nullptr);
      } else {
        return EncodeResult(*r);
      }
    } else {
      return EncodeResult(std::apply(fn, std::move(decoded)));
    }
  };
}

}  // namespace detail

template <typename F>
void Dispatcher::Bind(std::string method, F fn) {
  auto handler = detail::MakeHandler(method, std::move(fn));
  Add(std::move(method), std::move(handler));
}

}  // namespace qel::bridge
