#include "bridge/http_transport.h"

#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "bridge/assets.h"
#include "bridge/shim.h"
#include "utils/logging.h"
#include "utils/random.h"

namespace qel::bridge {

namespace {

// An idle stream still gets a comment frame this often, so a page that has gone away makes the
// write fail within this time.
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// Events waiting for one slow page; beyond this the oldest are dropped so a
// stalled browser tab cannot grow the process without bound.
constexpr size_t kMaxQueuedEvents = 8192;
// Binding arguments include file contents saved from the editor.
constexpr size_t kMaxRequestBytes = 64u << 20;
// Every authorised route reads the token from this header; only /events also takes it from the "t"
// query parameter.
constexpr std::string_view kTokenHeader = "X-QEL-Token";

void SendJson(httplib::Response& res, int status, const utils::Json& body) {
  res.status = status;
  res.set_content(utils::ToGoJSON(body, utils::JsonStyle::kCompact), "application/json");
}

void SendError(httplib::Response& res, int status, std::string message) {
  utils::Json body = utils::Json::object();
  body["error"] = std::move(message);
  SendJson(res, status, body);
}

// The name is written on an "event:" line of the frame; a CR or LF would end that line early and
// start another field, so each one becomes a space.
std::string SanitizeEventName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// One open /events response.
struct EventStream {
  std::mutex mu;
  std::condition_variable cv;
  // Whole frames ready to be written, oldest first.
  std::deque<std::string> queue;
  bool closed = false;
  // Lets the first provider call write ":connected" without waiting, so the response starts at
  // once.
  bool greeted = false;
  // Counts discarded frames; only the first drop is logged.
  size_t dropped = 0;
  // Read by the release callback to remove this stream's sink from the bus.
  EventBus::SubscriptionId subscription = 0;

  void Push(std::string frame) {
    {
      std::lock_guard lock(mu);
      // Frames arriving after Close, for example from an Emit already in progress, are discarded.
      if (closed) return;
      // With 8192 frames queued, a new frame evicts the oldest, so the size stays at 8192.
      if (queue.size() >= kMaxQueuedEvents) {
        queue.pop_front();
        if (dropped++ == 0) QEL_LOG("webhost: a page reads its events too slowly; dropping the oldest");
      }
      queue.push_back(std::move(frame));
    }
    // Notifying after the lock is released keeps the woken provider from blocking on it at once.
    cv.notify_one();
  }

  void Close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    // Wakes every waiting provider so it sees closed, returns false and ends its response.
    cv.notify_all();
  }
};

}  // namespace

// Hex-encodes 32 random bytes into 64 lowercase characters, high nibble first; a byte 0xA7 gives
// "a7".
std::string RandomToken() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string bytes = utils::RandomBytes(32);
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

bool TokenEquals(std::string_view given, std::string_view expected) {
  // The length of the token is no secret (it is fixed); its bytes are.
  if (given.size() != expected.size() || expected.empty()) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ. An empty expected token never
  // matches, so an empty header cannot pass.
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

class HttpTransport::Impl {
 public:
  Impl(const Dispatcher& dispatcher, EventBus& bus, HttpTransportOptions options)
      : dispatcher_(dispatcher), bus_(bus), options_(std::move(options)) {}

  ~Impl() { Stop(); }

  Result<void> Start() {
    size_t threads = options_.threads;
    // An open /events response holds one of these threads while it waits for events, so this count
    // bounds open pages and concurrent calls together.
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_.set_payload_max_length(kMaxRequestBytes);
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm and the peer's delayed acknowledgement add about 40 ms to calls.
    server_.set_tcp_nodelay(true);
    // Runs before routing. Handled ends the request with the 403 that CheckOrigin wrote, so no
    // route, asset files included, answers a foreign Host or Origin.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return CheckOrigin(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
    });
    // Only identifier-like names match; matches[1] is the method name handed to the dispatcher.
    server_.Post(R"(/rpc/main/App/([A-Za-z_][A-Za-z0-9_]*))",
                 [this](const httplib::Request& req, httplib::Response& res) { HandleCall(req, res); });
    server_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
      HandleEvents(req, res);
    });
    server_.Post("/__test/dialog", [this](const httplib::Request& req, httplib::Response& res) {
      HandleTestDialog(req, res);
    });
    server_.Post("/__test/emit", [this](const httplib::Request& req, httplib::Response& res) {
      HandleTestEmit(req, res);
    });
    server_.Get(std::string(kShimPath), [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(std::string(ShimScript()), "text/javascript; charset=utf-8");
    });
    // Catch-all. cpp-httplib tries GET routes in registration order, so the shim route above takes
    // precedence over this one.
    server_.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) { ServeAsset(req, res); });

    // Port 0 lets the system choose a free port, and bind_to_any_port returns it.
    if (options_.port != 0) {
      // A fixed port is for manual development runs only.
      if (!server_.bind_to_port("127.0.0.1", options_.port)) {
        return Fail(fmt::format("webhost: cannot listen on 127.0.0.1:{}", options_.port));
      }
      port_ = options_.port;
    } else {
      port_ = server_.bind_to_any_port("127.0.0.1");
    }
    // bind_to_any_port reports failure as a negative number.
    if (port_ <= 0) return Fail("webhost: cannot listen on 127.0.0.1");
    // Binding first means the port is known and failures are reported before the thread starts;
    // listen_after_bind blocks that thread until stop.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return {};
  }

  void Stop() {
    std::set<std::shared_ptr<EventStream>> streams;
    {
      std::lock_guard lock(mu_);
      // Makes Stop run once: the destructor calls it again after an explicit Stop. HandleEvents
      // also refuses new streams once this is set.
      if (stopped_) return;
      stopped_ = true;
      // A copy, so Close runs outside mu_; each stream's release callback takes mu_ to erase
      // itself.
      streams = streams_;
    }
    for (const auto& s : streams) s->Close();
    // Streams are closed first because their providers may be waiting up to the keep-alive
    // interval; closing wakes them, so the thread can be joined.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  const std::string& token() const { return options_.token; }

 private:
  bool HostAllowed(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
  }

  bool CheckOrigin(const httplib::Request& req, httplib::Response& res) const {
    if (!HostAllowed(req.get_header_value("Host"))) {
      SendError(res, 403, "forbidden: unexpected Host");
      return false;
    }
    if (req.has_header("Origin")) {
      std::string origin = req.get_header_value("Origin");
      if (origin.rfind("http://", 0) != 0 || !HostAllowed(std::string_view(origin).substr(7))) {
        SendError(res, 403, "forbidden: foreign Origin");
        return false;
      }
    }
    return true;
  }

  bool Authorised(const httplib::Request& req, bool allow_query) const {
    // When the header is present, its value decides, and a correct query token cannot make up for
    // a wrong header.
    if (req.has_header(std::string(kTokenHeader).c_str())) {
      return TokenEquals(req.get_header_value(std::string(kTokenHeader).c_str()), options_.token);
    }
    if (allow_query && req.has_param("t")) return TokenEquals(req.get_param_value("t"), options_.token);
    return false;
  }

  void HandleCall(const httplib::Request& req, httplib::Response& res) {
    if (!Authorised(req, false)) return SendError(res, 401, "unauthorized");
    Reply reply = dispatcher_.CallWithText(req.matches[1].str(), req.body);
    // Always 200: binding errors travel as {"error": ...} in the body, and only token and origin
    // failures use HTTP status codes.
    SendJson(res, 200, reply.body);
  }

  void HandleTestDialog(const httplib::Request& req, httplib::Response& res) {
    if (!Authorised(req, false)) return SendError(res, 401, "unauthorized");
    // Without a dialog hook this route answers 404, even to a request with a valid token.
    if (!options_.test_dialog) return SendError(res, 404, "no dialog queue in this process");
    auto body = utils::ParseJSON(req.body);
    if (!body) return SendError(res, 400, "dialog answer is not valid JSON: " + body.error().message());
    if (auto r = options_.test_dialog(*body); !r) return SendError(res, 400, r.error().message());
    SendJson(res, 200, utils::Json{{"result", nullptr}});
  }

  // Lets browser tests raise any event the page listens to.
  void HandleTestEmit(const httplib::Request& req, httplib::Response& res) {
    if (!Authorised(req, false)) return SendError(res, 401, "unauthorized");
    auto body = utils::ParseJSON(req.body);
    if (!body || !body->is_object() || !body->contains("name") || !(*body)["name"].is_string()) {
      return SendError(res, 400, R"(want {"name": "...", "payload": ...})");
    }
    // A missing "payload" is emitted as JSON null.
    bus_.Emit((*body)["name"].get<std::string>(), body->value("payload", utils::Json()));
    SendJson(res, 200, utils::Json{{"result", nullptr}});
  }

  void HandleEvents(const httplib::Request& req, httplib::Response& res) {
    if (!Authorised(req, true)) return SendError(res, 401, "unauthorized");
    // Shared by the stream set, the content provider and the release callback. The bus sink holds
    // only a weak pointer, so a sink left subscribed cannot keep the stream alive.
    auto stream = std::make_shared<EventStream>();
    {
      std::lock_guard lock(mu_);
      // The check and the insertion happen under one lock, so a stream is either in Stop's
      // snapshot and gets closed, or is refused here.
      if (stopped_) return SendError(res, 503, "shutting down");
      streams_.insert(stream);
    }
    stream->subscription = bus_.Subscribe([weak = std::weak_ptr(stream)](const std::string& name,
                                                                         const utils::Json& payload) {
      auto s = weak.lock();
      if (!s) return;
      s->Push(fmt::format("event: {}\ndata: {}\n\n", SanitizeEventName(name),
                          utils::ToGoJSON(payload, utils::JsonStyle::kCompact)));
    });
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock lock(stream->mu);
            if (!stream->greeted) {
              stream->greeted = true;
              out = ": connected\n\n";
            } else {
              // Wakes on a Push or a Close, or after kKeepAliveInterval with nothing queued, which
              // sends a keep-alive comment.
              stream->cv.wait_for(lock, kKeepAliveInterval,
                                  [&] { return stream->closed || !stream->queue.empty(); });
              if (stream->closed) return false;
              if (stream->queue.empty()) out = ": keep-alive\n\n";
              // Sends every queued frame in one write, in order.
              while (!stream->queue.empty()) {
                out += stream->queue.front();
                stream->queue.pop_front();
              }
            }
          }
          // A failed write ends the provider, and cpp-httplib then runs the release callback
          // below.
          return sink.write(out.data(), out.size());
        },
        [this, stream](bool) {
          // Unsubscribes first so no new frames arrive, then closes the stream so any Emit still
          // running drops its frame, and finally removes the stream from the set.
          bus_.Unsubscribe(stream->subscription);
          stream->Close();
          std::lock_guard lock(mu_);
          streams_.erase(stream);
        });
    // The subscription already exists here, so events emitted from this hook are queued for this
    // page.
    if (options_.on_page_connected) options_.on_page_connected();
  }

  static void ServeAsset(const httplib::Request& req, httplib::Response& res) {
    if (const Asset* asset = FindAsset(req.path)) {
      // Only the index page is sent with no-cache and the content security policy.
      if (asset->path == "/index.html") {
        res.set_header("Cache-Control", "no-cache");
        res.set_header("Content-Security-Policy", std::string(kPageContentSecurityPolicy));
      }
      res.set_content(asset->bytes.data(), asset->bytes.size(), std::string(asset->mime).c_str());
      return;
    }
    // Reached only when no page is embedded; any other path still gets 404.
    if (!PageBuilt() && (req.path == "/" || req.path == "/index.html")) {
      res.set_content(std::string(PageNotBuiltHtml()), "text/html; charset=utf-8");
      return;
    }
    res.status = 404;
    res.set_content("not found", "text/plain");
  }

  const Dispatcher& dispatcher_;
  EventBus& bus_;
  HttpTransportOptions options_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  std::mutex mu_;
  bool stopped_ = false;
  std::set<std::shared_ptr<EventStream>> streams_;
};

Result<std::unique_ptr<HttpTransport>> HttpTransport::Start(const Dispatcher& dispatcher, EventBus& bus,
                                                            HttpTransportOptions options) {
  // TokenEquals rejects an empty expected token, so without this check every authorised route
  // would be unreachable.
  if (options.token.empty()) return Fail("webhost: an access token is required");
  auto impl = std::make_unique<Impl>(dispatcher, bus, std::move(options));
  QEL_TRY(impl->Start());
  return std::unique_ptr<HttpTransport>(new HttpTransport(std::move(impl)));
}

HttpTransport::HttpTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpTransport::~HttpTransport() = default;

int HttpTransport::port() const { return impl_->port(); }

std::string HttpTransport::PageUrl() const {
  // The token goes in the URL fragment, which browsers do not send in requests.
  return fmt::format("http://127.0.0.1:{}/#t={}", impl_->port(), impl_->token());
}

void HttpTransport::Stop() { impl_->Stop(); }

}  // namespace qel::bridge
