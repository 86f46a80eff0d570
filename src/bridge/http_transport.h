// The loopback HTTP transport of qel-webhost: the page and its bindings served
// to an ordinary browser on 127.0.0.1, for browser tests and development.
//
//   GET  /qel-shim.js            the bridge shim (no token: it is public code)
//   GET  /, /<file>              the embedded page (no token: a browser navigation
//                                cannot send one; the page holds no secret)
//   POST /rpc/main/App/<Method>  JSON array of arguments, header X-QEL-Token;
//                                answers {"result": ...} or {"error": "..."}
//   GET  /events                 server-sent events (event: name, data: JSON);
//                                token in X-QEL-Token or, for EventSource, ?t=
//   POST /__test/dialog          queues an answer for the next native dialog
//   POST /__test/emit            {"name", "payload"}: raises that event (tests)
//
// Every request must name this server in Host (127.0.0.1:PORT or localhost:PORT)
// and, when it carries an Origin, come from this server's own origin: that shuts
// out DNS rebinding and other web sites. Tokens are compared in constant time and
// never logged. A refused request runs nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/event_bus.h"
#include "utils/error.h"

namespace qel::bridge {

struct HttpTransportOptions {
  // The shared secret of this run; 64 hex digits from RandomToken() in practice.
  std::string token;
  // 0 picks a free ephemeral port.
  int port = 0;
  // Handles POST /__test/dialog bodies; absent means the path answers 404.
  std::function<Result<void>(const utils::Json& body)> test_dialog;
  // Called each time a page opens its event stream (the page has loaded).
  std::function<void()> on_page_connected;
  // Worker threads. Each open event stream and each running call holds one, so
  // the pool is sized for long waits rather than for the CPU count.
  size_t threads = 128;
};

class HttpTransport {
 public:
  // Binds 127.0.0.1:port and starts serving on a thread of its own. `dispatcher`
  // and `bus` must outlive the transport.
  static Result<std::unique_ptr<HttpTransport>> Start(const Dispatcher& dispatcher, EventBus& bus,
                                                      HttpTransportOptions options);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT/#t=TOKEN": the address a browser opens.
  std::string PageUrl() const;

  // Ends the event streams, stops accepting and joins the server thread.
  // Idempotent; also run by the destructor.
  void Stop();

 private:
  class Impl;
  explicit HttpTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 256 random bits as 64 lower-case hex digits.
std::string RandomToken();

// True when `given` equals `expected`; the time taken does not depend on where
// they differ.
bool TokenEquals(std::string_view given, std::string_view expected);

}  // namespace qel::bridge
