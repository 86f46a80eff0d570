/*
 * Hosts the page in a frameless GTK window whose WebKit view serves embedded files from the qel
 * scheme and talks to App over a script message handler with reply. GtkShell's methods delegate to
 * Impl, and those that touch the window go through RunOnMain so GTK is only used on the main loop.
 * Page calls are parsed on the main thread, dispatched on a detached thread and answered back on
 * the main loop. Bus events are serialised, queued until the page reports ready, then passed to
 * the page's emit function. Build must succeed before Run, which blocks in gtk_main until Quit.
 */
#include "platform/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <future>
#include <thread>

#include "bridge/assets.h"
#include "bridge/shim.h"
#include "platform/gtk_selftest.h"
#include "platform/launcher.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace qel::platform {

namespace {

constexpr std::string_view kScheme = "qel";
constexpr std::string_view kPageOrigin = "qel://app/";
// Events raised before the page is ready wait for it; beyond this the oldest go.
constexpr size_t kMaxPendingEvents = 4096;

// Runs `fn` on the main loop: at once when called there, else queued.
void RunOnMain(std::function<void()> fn) {
  // On the owning thread the function runs synchronously, before RunOnMain returns; this lets
  // RunDialog, called on the main thread, get its value without waiting on itself.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  // Otherwise the function is moved to the heap, and the destroy notify deletes it after its
  // single run, since the source returns G_SOURCE_REMOVE.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void FinishWithBytes(WebKitURISchemeRequest* request, int status, std::string_view body, std::string_view mime) {
  // The bytes are static (embedded files, the shim), so the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  // The length is the exact byte count, and every response, including 404s, carries the page's
  // Content-Security-Policy header.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(bridge::kPageContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void ServeScheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (uri.rfind(kPageOrigin, 0) != 0) {
    FinishWithBytes(request, 404, "not found", "text/plain");
    return;
  }
  const std::string path = webkit_uri_scheme_request_get_path(request);
  // Lookup order: the shim first, then an embedded asset, then a placeholder page for / or
  // /index.html when no page was built; anything else gets a 404.
  if (path == bridge::kShimPath) {
    FinishWithBytes(request, 200, bridge::ShimScript(), "text/javascript; charset=utf-8");
  } else if (const bridge::Asset* asset = bridge::FindAsset(path)) {
    FinishWithBytes(request, 200, asset->bytes, asset->mime);
  } else if (!bridge::PageBuilt() && (path == "/" || path == "/index.html")) {
    FinishWithBytes(request, 200, bridge::PageNotBuiltHtml(), "text/html; charset=utf-8");
  } else {
    FinishWithBytes(request, 404, "not found", "text/plain");
  }
}

}  // namespace

class GtkShell::Impl {
 public:
  Impl(GtkShell* owner, GtkShellOptions options) : owner_(owner), options_(std::move(options)) {}

  // The flag is cleared first, so event deliveries still queued on the main loop, which hold their
  // own copy of the shared flag, see that the shell is gone.
  ~Impl() {
    alive_->store(false);
    if (options_.events && subscription_) options_.events->Unsubscribe(subscription_);
    if (window_) gtk_widget_destroy(window_);
    if (context_) g_object_unref(context_);
    if (content_) g_object_unref(content_);
  }

  Result<void> Build() {
    // The data directory is created owner-only (0700) because it holds the page's localStorage and
    // cache.
    QEL_TRY(utils::MakeDirs(options_.data_dir, 0700));
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options_.data_dir.c_str(), "base-cache-directory",
        (options_.data_dir / "cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), ServeScheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

    content_ = webkit_user_content_manager_new();
    const std::string handler(bridge::kScriptHandlerName);
    // The handler is registered with reply so page calls can return values; the signal is
    // connected with the handler name as detail, so only that handler's messages reach
    // OnScriptMessage.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), nullptr)) {
      return Fail("cannot register the page's message handler");
    }
    g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(OnScriptMessage), this);
    // The page loads /qel-shim.js itself; injecting it as well keeps the bridge
    // there even for a page that forgot it (the shim ignores a second load).
    const std::string shim(bridge::ShimScript());
    WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);

    // The view gets the context and content manager at construction; Impl keeps its own references
    // from the _new calls and releases them in the destructor.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, std::getenv("QEL_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    GdkRGBA white{1.0, 1.0, 1.0, 1.0};
    webkit_web_view_set_background_color(view_, &white);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    // The configured size is both the default and the minimum, so the window can grow but never
    // shrink below it.
    GdkGeometry hints{};
    hints.min_width = options_.width;
    hints.min_height = options_.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    // The page draws its own title bar and buttons.
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    if (!options_.icon_path.empty()) {
      gtk_window_set_icon_from_file(GTK_WINDOW(window_), options_.icon_path.c_str(), nullptr);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);

    if (options_.events) {
      // The payload is serialised on the publishing thread; only the text crosses to the main
      // loop, where the shared alive flag is checked before Deliver touches Impl.
      subscription_ = options_.events->Subscribe(
          [this, alive = alive_](const std::string& name, const utils::Json& payload) {
            std::string text = utils::ToGoJSON(payload, utils::JsonStyle::kCompact);
            RunOnMain([this, alive, name, text = std::move(text)] {
              if (alive->load()) Deliver(name, text);
            });
          });
    }
    return {};
  }

  Result<void> Run() {
    // Maximising before show_all makes the window appear maximised; the startup hook runs after
    // the window is shown but before the page starts loading.
    gtk_window_maximize(GTK_WINDOW(window_));
    gtk_widget_show_all(window_);
    if (options_.hooks.startup) options_.hooks.startup(*owner_);
    webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "index.html").c_str());
    gtk_main();
    return {};
  }

  void Quit() {
    RunOnMain([this] {
      // quitting_ turns a second Quit into a no-op; a before_close hook returning true vetoes the
      // close, leaving the window up and shutdown unrun.
      if (quitting_) return;
      if (options_.hooks.before_close && options_.hooks.before_close(*owner_)) return;
      quitting_ = true;
      if (options_.hooks.shutdown) options_.hooks.shutdown(*owner_);
      // The window is only hidden here; it is destroyed in the destructor.
      gtk_widget_hide(window_);
      gtk_main_quit();
    });
  }

  Result<std::string> RunDialog(DialogKind kind, const DialogOptions& options) {
    // The promise is held by a shared_ptr because std::function needs a copyable lambda and
    // std::promise is move-only; the caller blocks on the future until the dialog closes.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto answer = promise->get_future();
    RunOnMain([this, kind, options, promise] { promise->set_value(RunDialogOnMain(kind, options)); });
    return answer.get();
  }

  // These are public because GtkShell's methods read them; the window-state flags are written by
  // OnWindowState, and in_flight_ by the main thread and call threads.
  GtkWidget* window_ = nullptr;
  std::atomic<bool> minimised_{false};
  std::atomic<bool> maximised_{false};
  std::atomic<int> in_flight_{0};

 private:
  static gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string text;
    if (jsc_value_is_string(message)) {
      char* raw = jsc_value_to_string(message);
      text = raw ? raw : "";
      g_free(raw);
    }
    self->HandleMessage(text, reply, jsc_value_get_context(message));
    // Returning TRUE tells WebKit that the reply will be sent, either here or later by a call
    // thread.
    return TRUE;
  }

  void HandleMessage(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* js) {
    auto message = utils::ParseJSON(text);
    if (!message || !message->is_object()) {
      webkit_script_message_reply_return_error_message(reply, "qel: malformed bridge message");
      return;
    }
    // Three message shapes are tried in order: {"ready": true}, {"window": action} and {"method":
    // name, "args": value}; anything else gets the malformed-message error.
    if (auto ready = message->find("ready"); ready != message->end() && ready->is_boolean() && ready->get<bool>()) {
      JSCValue* null_value = jsc_value_new_null(js);
      webkit_script_message_reply_return_value(reply, null_value);
      g_object_unref(null_value);
      // The ready message is answered with null before the queued events are flushed.
      PageReady();
      return;
    }
    if (auto action = message->find("window"); action != message->end() && action->is_string()) {
      std::string answer = WindowControl(action->get<std::string>());
      JSCValue* value = jsc_value_new_string(js, answer.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      return;
    }
    auto method = message->find("method");
    auto args = message->find("args");
    if (method == message->end() || !method->is_string() || args == message->end()) {
      webkit_script_message_reply_return_error_message(reply, "qel: malformed bridge message");
      return;
    }
    // The call runs on a thread of its own; the reply goes back on the main loop.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    // in_flight_ counts dispatched calls for CallsInFlight; it drops once the reply is queued to
    // the main loop, not when the reply is sent.
    ++in_flight_;
    std::thread([this, reply, js, name = method->get<std::string>(), arguments = *args, alive = alive_] {
      const bridge::Reply answer = options_.dispatcher->Call(name, arguments);
      std::string out = utils::ToGoJSON(answer.body, utils::JsonStyle::kCompact);
      // Every call is answered with a string holding answer.body as compact JSON, so a failed call
      // also arrives as a normal value rather than a script error.
      RunOnMain([reply, js, out = std::move(out)] {
        JSCValue* value = jsc_value_new_string(js, out.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
      if (alive->load()) --in_flight_;
    }).detach();
  }

  // The page's title bar: runs on the main thread, answers JSON text.
  std::string WindowControl(const std::string& action) {
    GtkWindow* window = GTK_WINDOW(window_);
    // Answers are JSON text: "true" or "false" for isMaximised, and "null" for every other action,
    // including unknown actions, which do nothing.
    if (action == "isMaximised") return gtk_window_is_maximized(window) ? "true" : "false";
    if (action == "toggleMaximise") {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    } else if (action == "minimise") {
      gtk_window_iconify(window);
    } else if (action == "startDrag") {
      // The press happened in the web process; hand the move to the window
      // manager from where the pointer is now.
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
      gint x = 0;
      gint y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      // Uses button 1 and the pointer's current screen position, because the press event itself
      // stays in the web process.
      gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
    }
    return "null";
  }

  void PageReady() {
    // Queued events are flushed in arrival order before the dom_ready hook runs.
    page_ready_ = true;
    while (!pending_.empty()) {
      auto [name, text] = std::move(pending_.front());
      pending_.pop_front();
      CallEmit(name, text);
    }
    if (options_.hooks.dom_ready) options_.hooks.dom_ready(*owner_);
    // selftest_started_ is never reset, so a reload does not start the check a second time.
    if (const char* shot = SelfTestScreenshotPath(); shot && !selftest_started_) {
      selftest_started_ = true;
      StartPageSelfTest(GTK_WINDOW(window_), view_, shot);
    }
  }

  void Deliver(const std::string& name, const std::string& text) {
    if (page_ready_) {
      CallEmit(name, text);
      return;
    }
    // At most kMaxPendingEvents are held; with 4096 already queued, the oldest is dropped, so the
    // page sees the latest 4096.
    if (pending_.size() >= kMaxPendingEvents) pending_.pop_front();
    pending_.emplace_back(name, text);
  }

  void CallEmit(const std::string& name, const std::string& text) {
    // A name that is not valid UTF-8 drops the event, because g_variant_new_string requires UTF-8.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
    // The script is built once. Name and payload reach it as function arguments from the vardict,
    // so event data is never pasted into the script text, and the guard skips pages without the
    // emit function.
    static const std::string body =
        "if (window." + std::string(bridge::kEmitFunction) + ") window." + std::string(bridge::kEmitFunction) +
        "(name, payload);";
    // No callback is given, so the result or error of the page's handler is ignored.
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A reload starts a new page: it announces itself again before events flow.
    if (event == WEBKIT_LOAD_STARTED) static_cast<Impl*>(data)->page_ready_ = false;
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    // Only navigations and new-window requests are judged; other decision types return FALSE and
    // get WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool own = uri.rfind(kPageOrigin, 0) == 0 || uri == "about:blank";
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // Anything else would put a foreign page next to the bindings: hand web
    // addresses to the browser and drop the rest.
    if (uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0) {
      if (auto r = OpenWebAddress(uri); !r) QEL_LOG("cannot open {}: {}", uri, r.error().message());
    }
    // Ignoring the decision and returning TRUE marks it as handled; other schemes, such as file:
    // or mailto:, are dropped without opening anything.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean OnDelete(GtkWidget* widget, GdkEvent*, gpointer) {
    // Closing hides; the tray shows the window again or quits.
    windowHidden.store(true);
    gtk_widget_hide(widget);
    return TRUE;
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Both flags are recomputed from the new state on every event, so IsMinimised and IsMaximised
    // reflect the latest report without touching GTK off the main thread.
    self->minimised_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    self->maximised_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  std::string RunDialogOnMain(DialogKind kind, const DialogOptions& options) {
    GtkFileChooserAction action = kind == DialogKind::kOpenDirectory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : kind == DialogKind::kSaveFile    ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(options.title.c_str(), GTK_WINDOW(window_), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (kind == DialogKind::kSaveFile) {
      // A save dialog asks before it replaces an existing file.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.default_filename.empty()) gtk_file_chooser_set_current_name(chooser, options.default_filename.c_str());
    }
    if (!options.default_directory.empty()) {
      gtk_file_chooser_set_current_folder(chooser, options.default_directory.c_str());
    }
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.display_name.c_str());
      size_t start = 0;
      // Splits the semicolon-separated list, so "*.png;*.jpg" adds *.png and then *.jpg. Empty
      // pieces, like the one after the trailing ';' in "*.txt;", are skipped; the <= lets the loop
      // look once past a trailing separator.
      while (start <= f.pattern.size()) {
        size_t end = f.pattern.find(';', start);
        std::string pattern = f.pattern.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
    std::string path;
    // Only an accepted dialog yields a path; cancelling or closing it returns the empty string.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
      char* chosen = gtk_file_chooser_get_filename(chooser);
      if (chosen) path = chosen;
      g_free(chosen);
    }
    g_object_unref(native);
    return path;
  }

  GtkShell* owner_;
  GtkShellOptions options_;
  // Shared with the event and call lambdas so they can check, even after Impl is destroyed,
  // whether it is still alive.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bridge::EventBus::SubscriptionId subscription_ = 0;
  // Main thread only.
  bool page_ready_ = false;
  bool quitting_ = false;
  bool selftest_started_ = false;
  // Events held until the page is ready, as pairs of name and compact JSON payload.
  std::deque<std::pair<std::string, std::string>> pending_;
};

Result<std::unique_ptr<GtkShell>> GtkShell::Create(GtkShellOptions options) {
  if (options.dispatcher == nullptr) return Fail("window shell: no dispatcher");
  // The shell is built without an Impl first because Impl needs the shell's address for the hooks;
  // if Build fails, the unique_ptr destroys both.
  std::unique_ptr<GtkShell> shell(new GtkShell(nullptr));
  shell->impl_ = std::make_unique<Impl>(shell.get(), std::move(options));
  QEL_TRY(shell->impl_->Build());
  return shell;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() = default;

Result<void> GtkShell::Run() { return impl_->Run(); }

void GtkShell::Show() {
  RunOnMain([this] { gtk_widget_show(impl_->window_); });
}
void GtkShell::Hide() {
  RunOnMain([this] { gtk_widget_hide(impl_->window_); });
}
void GtkShell::Minimise() {
  RunOnMain([this] { gtk_window_iconify(GTK_WINDOW(impl_->window_)); });
}
void GtkShell::Unminimise() {
  RunOnMain([this] {
    gtk_window_deiconify(GTK_WINDOW(impl_->window_));
    // Presenting after deiconifying also raises and focuses the window.
    gtk_window_present(GTK_WINDOW(impl_->window_));
  });
}
void GtkShell::Maximise() {
  RunOnMain([this] { gtk_window_maximize(GTK_WINDOW(impl_->window_)); });
}
void GtkShell::Unmaximise() {
  RunOnMain([this] { gtk_window_unmaximize(GTK_WINDOW(impl_->window_)); });
}
void GtkShell::SetAlwaysOnTop(bool on_top) {
  RunOnMain([this, on_top] { gtk_window_set_keep_above(GTK_WINDOW(impl_->window_), on_top); });
}
bool GtkShell::IsMinimised() const { return impl_->minimised_.load(); }
bool GtkShell::IsMaximised() const { return impl_->maximised_.load(); }
void GtkShell::Quit() { impl_->Quit(); }
Result<std::string> GtkShell::RunDialog(DialogKind kind, const DialogOptions& options) {
  return impl_->RunDialog(kind, options);
}
int GtkShell::CallsInFlight() const { return impl_->in_flight_.load(); }

}  // namespace qel::platform
