// Measures our SSH client for bench/run-ssh, one operation per process run so the
// numbers compare with one `ssh` invocation:
//   ssh_bench connect KEY KNOWN_HOSTS USER HOST:PORT [JUMP:PORT ...]   dial (through the jumps, first
//                                                                     listed first) + run `true` + close
//   ssh_bench cat KEY KNOWN_HOSTS USER BYTES HOST:PORT [JUMP:PORT ...] stream `head -c BYTES /dev/zero`
//                                                                     through an exec channel, discarding it
// The target comes first, then the jump hosts. Prints nothing on success; exits 1 with the error otherwise.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sshclient/client.h"

namespace {

using qel::sshclient::AuthMethod;
using qel::sshclient::DialOptions;
using qel::sshclient::SshClient;

int Die(const std::string& what) {
  std::fprintf(stderr, "ssh_bench: %s\n", what.c_str());
  return 1;
}

DialOptions Hop(const std::string& hostport, const std::string& user, const AuthMethod& auth, const std::string& known) {
  DialOptions o;
  auto colon = hostport.rfind(':');
  o.host = hostport.substr(0, colon);
  o.port = std::stoi(hostport.substr(colon + 1));
  o.user = user;
  o.auth = auth;
  o.known_hosts = known;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return Die("usage: see the comment at the top of ssh_bench.cpp");
  const std::string mode = argv[1];
  std::ifstream key_file(argv[2]);
  std::stringstream key_text;
  key_text << key_file.rdbuf();
  auto key = qel::sshclient::ParsePrivateKey(key_text.str(), "");
  if (!key) return Die(key.error().message());
  const AuthMethod auth = AuthMethod::PublicKey(*key);
  const std::string known = argv[3];
  const std::string user = argv[4];
  int next = 5;
  long long bytes = 0;
  if (mode == "cat") bytes = std::stoll(argv[next++]);
  if (next >= argc) return Die("missing target");
  const std::string target = argv[next++];
  std::vector<std::string> jumps(argv + next, argv + argc);

  std::shared_ptr<SshClient> carrier;
  std::vector<std::shared_ptr<SshClient>> chain;
  for (const auto& hop : jumps) {
    auto o = Hop(hop, user, auth, known);
    auto client = carrier ? [&]() -> qel::Result<std::shared_ptr<SshClient>> {
      auto fd = carrier->OpenDirectTcpip(o.host, o.port);
      if (!fd) return std::unexpected(fd.error());
      return SshClient::DialOver(std::move(*fd), o, carrier);
    }()
                          : SshClient::Dial(o);
    if (!client) return Die(client.error().message());
    carrier = *client;
    chain.push_back(carrier);
  }
  auto o = Hop(target, user, auth, known);
  qel::Result<std::shared_ptr<SshClient>> client = std::unexpected(qel::Error::Msg("not dialed"));
  if (carrier) {
    auto fd = carrier->OpenDirectTcpip(o.host, o.port);
    if (!fd) return Die(fd.error().message());
    client = SshClient::DialOver(std::move(*fd), o, carrier);
  } else {
    client = SshClient::Dial(o);
  }
  if (!client) return Die(client.error().message());

  if (mode == "connect") {
    auto out = (*client)->Run("true");
    if (!out) return Die(out.error().message());
  } else {
    auto ch = (*client)->StartExec("head -c " + std::to_string(bytes) + " /dev/zero");
    if (!ch) return Die(ch.error().message());
    ::shutdown((*ch)->io_fd(), SHUT_WR);
    std::vector<char> buf(256 * 1024);
    long long got = 0;
    for (;;) {
      ssize_t n = ::read((*ch)->io_fd(), buf.data(), buf.size());
      if (n <= 0) break;
      got += n;
    }
    if (got != bytes) return Die("short read: " + std::to_string(got));
  }
  (*client)->Close();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Close();
  return 0;
}
