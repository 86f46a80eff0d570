// qel-webhost: the same App and page as the desktop window, served to a browser
// on the loopback address. Used by the browser tests and for development.
//
// Prints one line "QEL_WEBHOST_URL=http://127.0.0.1:PORT/#t=TOKEN" on standard
// output when it is ready; ends on SIGINT or SIGTERM (or the page's quit).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/bindings.h"
#include "bridge/dispatcher.h"
#include "bridge/event_bus.h"
#include "bridge/http_transport.h"
#include "platform/headless_shell.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: qel-webhost [--port N]\n"
               "Serves the qel page and its bindings on 127.0.0.1 (an ephemeral port by default).\n");
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 1 || value > 65535) {
        std::fprintf(stderr, "qel-webhost: invalid port %s\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(value);
    } else {
      Usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }

  // Every thread inherits this mask, so the signals reach only the sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  qel::bridge::EventBus events;
  auto app = qel::app::App::New(qel::app::AppEnvironment{&events, nullptr, nullptr});
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message().c_str());
    return 2;
  }
  qel::bridge::Dispatcher dispatcher;
  qel::app::RegisterAppBindings(dispatcher, **app);

  qel::platform::HeadlessShell shell([] { kill(getpid(), SIGTERM); });
  (*app)->Startup(shell);
  dispatcher.MarkReady();

  std::atomic<bool> dom_ready{false};
  qel::bridge::HttpTransportOptions options;
  options.token = qel::bridge::RandomToken();
  options.port = port;
  options.test_dialog = [&shell](const qel::utils::Json& body) { return shell.QueueDialogAnswer(body); };
  options.on_page_connected = [&] {
    if (!dom_ready.exchange(true)) (*app)->DomReady(shell);
  };
  auto transport = qel::bridge::HttpTransport::Start(dispatcher, events, std::move(options));
  if (!transport) {
    std::fprintf(stderr, "%s\n", transport.error().message().c_str());
    return 1;
  }
  std::printf("QEL_WEBHOST_URL=%s\n", (*transport)->PageUrl().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  (*transport)->Stop();
  (*app)->Shutdown(shell);
  return 0;
}
