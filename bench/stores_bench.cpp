// Store and key-generation costs against their goals:
//  - loading, one update and one save of a connection store holding 10,000
//    connections (goal: each under 50 ms; every change rewrites the whole file,
//    secrets encrypted);
//  - RSA-4096 key generation of the key store against `ssh-keygen -t rsa -b 4096`
//    in the same run (goal: ratio at most 1.5).
// Prints one line per figure; exits 1 when a goal is missed.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "keymanager/key_generation.h"
#include "keymanager/key_manager.h"
#include "sshmanager/connection_file.h"
#include "sshmanager/ssh_manager.h"
#include "usermanager/user_manager.h"
#include "utils/files.h"
#include "utils/logging.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qel;

constexpr int kConnections = 10000;
constexpr double kStoreGoalMs = 50;
constexpr double kKeygenGoalRatio = 1.5;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double TimeMs(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return Ms(Clock::now() - start);
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "stores_bench: %s\n", what.c_str());
  std::exit(2);
}

// A store file shaped like a real one: every connection has a password or a key
// and half have a sudo password, all in "ENC:" form.
void WriteConnections(const std::filesystem::path& data_dir) {
  std::vector<sshmanager::SSHConnection> list;
  list.reserve(kConnections);
  for (int i = 1; i <= kConnections; ++i) {
    sshmanager::SSHConnection c;
    c.ID = i;
    c.Name = "server-" + std::to_string(i);
    c.Host = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    c.Port = 22;
    c.Username = "deploy";
    c.JumpHosts = i % 10 == 0 ? "1;2" : "";
    c.Group = "group-" + std::to_string(i % 20);
    c.Status = "active";
    c.CreatedAt = "2026-12-14 10:00:00";
    c.AuthMethod = "password";
    c.Password = "password-" + std::to_string(i);
    if (i % 2 == 0) c.SudoPassword = "sudo-" + std::to_string(i);
    list.push_back(std::move(c));
  }
  auto text = sshmanager::RenderConnectionsFile(list);
  if (!text) Die(text.error().message());
  if (auto w = utils::WriteFileAtomic(data_dir / "ssh_connections.json", *text, 0600); !w) Die(w.error().message());
}

bool Report(const char* what, double ms, double goal_ms) {
  bool ok = ms < goal_ms;
  std::printf("%-34s %9.2f ms  (goal < %.0f ms) %s\n", what, ms, goal_ms, ok ? "ok" : "OVER");
  return ok;
}

bool BenchConnectionStore(const std::filesystem::path& root) {
  auto users = usermanager::NewUserManager();
  auto keys = keymanager::NewKeyManager();
  if (!users || !keys) Die("cannot open the user or key store");
  auto data_dir = root / "qel" / "config";
  WriteConnections(data_dir);

  std::vector<double> load, update, save;
  for (int run = 0; run < 7; ++run) {
    std::unique_ptr<sshmanager::SSHManager> store;
    load.push_back(TimeMs([&] {
      auto opened = sshmanager::NewSSHManager(**users, **keys);
      if (!opened) Die(opened.error().message());
      store = std::move(*opened);
    }));
    if (store->GetAllConnections().size() != static_cast<size_t>(kConnections + run)) Die("wrong record count");
    update.push_back(TimeMs([&] {
      auto r = store->UpdateConnectionWithAuth(5000, "server-5000", "10.0.19.136", 2222, 0, "root", "active", {1},
                                               "", "password", "new password", "", "group-1");
      if (!r) Die(r.error().message());
    }));
    save.push_back(TimeMs([&] {
      auto r = store->CreateConnection("added-" + std::to_string(run), "h", 22, 0, "u", "active", {}, "s");
      if (!r) Die(r.error().message());
    }));
  }
  bool ok = Report("load 10,000 connections", Median(load), kStoreGoalMs);
  ok &= Report("update one of 10,000 (whole write)", Median(update), kStoreGoalMs);
  ok &= Report("save a new one (whole write)", Median(save), kStoreGoalMs);
  return ok;
}

double SSHKeygenMs(const std::filesystem::path& dir, int run) {
  auto path = dir / ("ref_" + std::to_string(run));
  std::string cmd = "ssh-keygen -q -t rsa -b 4096 -N '' -f '" + path.string() + "'";
  double ms = TimeMs([&] {
    int status = std::system(cmd.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("ssh-keygen failed");
  });
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + ".pub");
  return ms;
}

double OurKeygenMs() {
  return TimeMs([] {
    auto pair = keymanager::GenerateKeyPair("RSA", 4096);
    if (!pair) Die(pair.error().message());
    auto pem = keymanager::EncodePrivateKeyPEM(pair->get(), "");
    if (!pem) Die(pem.error().message());
  });
}

bool BenchKeygen(const std::filesystem::path& root, int runs) {
  // Prime generation time varies a lot from key to key: interleave the two and
  // compare means over several keys each.
  double ours = 0, theirs = 0;
  for (int run = 0; run < runs; ++run) {
    ours += OurKeygenMs();
    theirs += SSHKeygenMs(root, run);
  }
  ours /= runs;
  theirs /= runs;
  double ratio = ours / theirs;
  bool ok = ratio <= kKeygenGoalRatio;
  std::printf("%-34s %9.2f ms  (mean of %d)\n", "RSA-4096 CreateKey generation", ours, runs);
  std::printf("%-34s %9.2f ms  (mean of %d)\n", "RSA-4096 ssh-keygen -t rsa -b 4096", theirs, runs);
  std::printf("%-34s %9.2f     (goal <= %.1f) %s\n", "ratio ours / ssh-keygen", ratio, kKeygenGoalRatio,
              ok ? "ok" : "OVER");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int keygen_runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-stores-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Die("mkdtemp failed");
  std::filesystem::path root = pattern;
  ::setenv("LOCALAPPDATA", root.c_str(), 1);
  utils::SetCLIMode();  // the stores' log lines would only disturb the timings

  bool ok = BenchConnectionStore(root);
  ok &= BenchKeygen(root, keygen_runs);
  std::filesystem::remove_all(root);
  return ok ? 0 : 1;
}
