// Round-trip latency of a binding call through qel-webhost against a plain
// loopback HTTP echo served by the same HTTP library, in the same run.
//
//   webhost_bench <qel-webhost binary> [calls]
//
// Both sides use one keep-alive connection and the same request body; the
// difference is what qel adds: origin and token checks, JSON decoding into
// typed arguments, the dispatcher and the JSON answer. Goal: p50 and p99 within
// 2x of the echo.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Percentiles {
  double p50_us;
  double p99_us;
};

Percentiles Measure(httplib::Client& client, const std::string& path, const httplib::Headers& headers,
                    const std::string& body, int calls) {
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(calls));
  for (int i = 0; i < calls + calls / 10; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto res = client.Post(path.c_str(), headers, body, "application/json");
    auto end = std::chrono::steady_clock::now();
    if (!res || res->status != 200) {
      std::fprintf(stderr, "webhost_bench: %s failed\n", path.c_str());
      std::exit(1);
    }
    if (i >= calls / 10) {  // the first tenth warms the connection and caches
      samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: webhost_bench <qel-webhost> [calls]\n");
    return 2;
  }
  const int calls = argc > 2 ? std::atoi(argv[2]) : 5000;

  char app_dir[] = "/tmp/qel-webhost-bench-XXXXXX";
  if (mkdtemp(app_dir) == nullptr) return 1;
  setenv("LOCALAPPDATA", app_dir, 1);
  int out[2];
  if (pipe(out) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(argv[1], "qel-webhost", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* host_out = fdopen(out[0], "r");
  const std::string prefix = "QEL_WEBHOST_URL=http://127.0.0.1:";
  int port = 0;
  std::string token;
  char line[4096];
  while (std::fgets(line, sizeof line, host_out) != nullptr) {
    std::string text(line);
    if (text.rfind(prefix, 0) != 0) continue;
    size_t slash = text.find("/#t=");
    port = std::atoi(text.substr(prefix.size(), slash - prefix.size()).c_str());
    token = text.substr(slash + 4, 64);
    break;
  }
  if (port == 0) {
    std::fprintf(stderr, "webhost_bench: qel-webhost did not start\n");
    return 1;
  }
  // Keep reading its log so it never blocks on a full pipe.
  std::thread drain([host_out] {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, host_out) != nullptr) {
    }
  });

  httplib::Server echo;
  echo.set_tcp_nodelay(true);
  echo.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "application/json");
  });
  int echo_port = echo.bind_to_any_port("127.0.0.1");
  std::thread echo_thread([&] { echo.listen_after_bind(); });

  const std::string body = R"(["bench"])";
  httplib::Client qel("127.0.0.1", port);
  qel.set_keep_alive(true);
  qel.set_tcp_nodelay(true);
  httplib::Client plain("127.0.0.1", echo_port);
  plain.set_keep_alive(true);
  plain.set_tcp_nodelay(true);

  // Interleave the two so machine noise hits both alike.
  Percentiles q{}, e{};
  for (int round = 0; round < 2; ++round) {
    e = Measure(plain, "/echo", {}, body, calls);
    q = Measure(qel, "/rpc/main/App/Greet", {{"X-QEL-Token", token}}, body, calls);
  }
  std::printf("binding round trip (Greet) over loopback HTTP, %d calls, one keep-alive connection\n", calls);
  std::printf("  plain HTTP echo      p50 %8.1f us   p99 %8.1f us\n", e.p50_us, e.p99_us);
  std::printf("  qel-webhost binding  p50 %8.1f us   p99 %8.1f us\n", q.p50_us, q.p99_us);
  std::printf("  ratio qel/echo       p50 %8.2fx     p99 %8.2fx   (goal <= 2x)\n", q.p50_us / e.p50_us,
              q.p99_us / e.p99_us);

  echo.stop();
  echo_thread.join();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  drain.join();
  std::filesystem::remove_all(app_dir);
  return 0;
}
