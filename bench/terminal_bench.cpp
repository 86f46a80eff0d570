// Measures terminal sessions for bench/run-terminal against the harness sshd
// (QEL_SSH_HOST, QEL_SSH_PORT, QEL_SSH_USER, QEL_SSH_KEY_ED25519 in the environment;
// LOCALAPPDATA pointing at a scratch folder):
//   terminal_bench throughput FILE   open a session, `cat FILE` through it into the page's
//                                    event sink; prints the seconds from open to the end
//   terminal_bench latency N         N keystrokes, each timed until its echo reached the
//                                    event sink; prints the median in milliseconds
//   terminal_bench ssh-latency N SSH-ARGS...
//                                    the same through `ssh -tt SSH-ARGS` on pipes
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/event_bus.h"
#include "keymanager/key_manager.h"
#include "sshmanager/ssh_manager.h"
#include "sshmanager/terminal_session.h"
#include "usermanager/user_manager.h"
#include "utils/logging.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qel;

int Die(const std::string& what) {
  std::fprintf(stderr, "terminal_bench: %s\n", what.c_str());
  return 1;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Everything the page's event sink sees, as App's output handler delivers it.
class Sink {
 public:
  explicit Sink(bridge::EventBus& bus) {
    bus.Subscribe([this](const std::string&, const utils::Json& payload) {
      if (!payload.is_string()) return;
      std::lock_guard lock(mu_);
      const auto& text = payload.get_ref<const std::string&>();
      bytes_ += text.size();
      tail_ += text;
      if (tail_.size() > 256) tail_.erase(0, tail_.size() - 256);
      cv_.notify_all();
    });
  }
  // Waits until the recent output contains `marker`, then forgets it.
  bool WaitFor(const std::string& marker, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    bool seen = cv_.wait_for(lock, limit, [&] { return tail_.find(marker) != std::string::npos; });
    tail_.clear();
    return seen;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t bytes_ = 0;
  std::string tail_;
};

struct Stores {
  std::unique_ptr<usermanager::UserManager> users;
  std::unique_ptr<keymanager::KeyManager> keys;
  std::unique_ptr<sshmanager::SSHManager> ssh;
  int64_t connection = 0;
};

Result<Stores> OpenStores() {
  Stores s;
  s.users = QEL_TRY(usermanager::UserManager::Open());
  s.keys = QEL_TRY(keymanager::KeyManager::Open());
  s.ssh = QEL_TRY(sshmanager::SSHManager::Open(*s.users, *s.keys));
  // Runs share the scratch application folder: the connection of an earlier run serves.
  for (const auto& c : s.ssh->GetAllConnections()) {
    if (c.Name == "bench") {
      s.connection = c.ID;
      return s;
    }
  }
  std::ifstream key_file(Env("QEL_SSH_KEY_ED25519"));
  std::stringstream key;
  key << key_file.rdbuf();
  auto c = QEL_TRY(s.ssh->CreateConnectionWithAuth("bench", Env("QEL_SSH_HOST"), std::stoll(Env("QEL_SSH_PORT")), 0,
                                                   Env("QEL_SSH_USER"), "active", {}, "", "key", "", key.str(), ""));
  s.connection = c.ID;
  return s;
}

Result<std::string> Open(Stores& s, bridge::EventBus& bus) {
  return sshmanager::OpenTerminalSession(
      *s.ssh, s.connection, 120, 40,
      [&bus](const std::string& id, std::string_view text) {
        bus.Emit("terminal:output:" + id, utils::Json(std::string(text)));
      },
      nullptr);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Throughput(const std::string& file) {
  auto stores = OpenStores();
  if (!stores) return Die(stores.error().message());
  bridge::EventBus bus;
  Sink sink(bus);
  const auto start = Clock::now();
  auto id = Open(*stores, bus);
  if (!id) return Die(id.error().message());
  if (auto w = sshmanager::WriteToTerminal(*id, "cat " + file + "; echo qel-end-$((40+2))\r"); !w) {
    return Die(w.error().message());
  }
  if (!sink.WaitFor("qel-end-42", std::chrono::seconds(300))) return Die("the output did not end");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sshmanager::CloseTerminalSession(*id);
  std::printf("%.3f\n", seconds);
  return 0;
}

int Latency(int n) {
  auto stores = OpenStores();
  if (!stores) return Die(stores.error().message());
  bridge::EventBus bus;
  Sink sink(bus);
  auto id = Open(*stores, bus);
  if (!id) return Die(id.error().message());
  (void)sshmanager::WriteToTerminal(*id, "echo ready-$((1+1))\r");
  if (!sink.WaitFor("ready-2", std::chrono::seconds(20))) return Die("no prompt");
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const std::string key(1, static_cast<char>('a' + i % 26));
    const auto start = Clock::now();
    (void)sshmanager::WriteToTerminal(*id, key);
    if (!sink.WaitFor(key, std::chrono::seconds(10))) return Die("no echo");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (i % 50 == 49) (void)sshmanager::WriteToTerminal(*id, "\x15");  // ^U: keep the line short
  }
  sshmanager::CloseTerminalSession(*id);
  std::printf("%.3f\n", Median(ms));
  return 0;
}

// OpenSSH's figure: `ssh -tt` with its standard input and output on pipes.
int SshLatency(int n, std::vector<std::string> args) {
  int to_ssh[2], from_ssh[2];
  if (pipe(to_ssh) != 0 || pipe(from_ssh) != 0) return Die("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_ssh[0], 0);
    dup2(from_ssh[1], 1);
    close(to_ssh[1]);
    close(from_ssh[0]);
    std::vector<char*> argv{const_cast<char*>("ssh"), const_cast<char*>("-tt")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("ssh", argv.data());
    _exit(127);
  }
  close(to_ssh[0]);
  close(from_ssh[1]);
  std::string seen;
  auto wait_for = [&](const std::string& marker) {
    char buf[4096];
    while (seen.find(marker) == std::string::npos) {
      ssize_t r = read(from_ssh[0], buf, sizeof buf);
      if (r <= 0) return false;
      seen.append(buf, static_cast<size_t>(r));
    }
    seen.clear();
    return true;
  };
  const std::string hello = "echo ready-$((1+1))\r";
  if (write(to_ssh[1], hello.data(), hello.size()) < 0 || !wait_for("ready-2")) return Die("no prompt from ssh");
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const std::string key(1, static_cast<char>('a' + i % 26));
    const auto start = Clock::now();
    if (write(to_ssh[1], key.data(), 1) != 1 || !wait_for(key)) return Die("no echo from ssh");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (i % 50 == 49 && write(to_ssh[1], "\x15", 1) != 1) return Die("write");
  }
  close(to_ssh[1]);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::printf("%.3f\n", Median(ms));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Die("usage: see the comment at the top of terminal_bench.cpp");
  // Standard output carries only the figure; the log goes to the scratch folder's file.
  qel::utils::SetCLIMode();
  const std::string mode = argv[1];
  if (mode == "throughput") return Throughput(argv[2]);
  if (mode == "latency") return Latency(std::atoi(argv[2]));
  if (mode == "ssh-latency") return SshLatency(std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
  return Die("unknown mode " + mode);
}
