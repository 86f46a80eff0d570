// Streaming channels: exec and shell as sockets, window changes, subsystems,
// direct-tcpip, remote forwarding, and clients dialed through two jump hosts.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sshclient/harness_dial.h"

namespace qel::sshclient {
namespace {

using testing::HarnessOptions;
using testing::HarnessTest;
using testing::MustDial;
using Env = ::qel::testing::HarnessEnv;

// Reads until `fd` reaches end-of-stream or `until` shows up (empty: until EOF).
std::string ReadFd(int fd, const std::string& until = "", std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  // The deadline bounds the whole call rather than each read, so a stream that keeps trickling
  // data still stops after `limit`, returning what was collected so far.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // poll waits at most 100 ms, so the loop rechecks the deadline even when nothing arrives; a
    // poll timeout or error just goes round again.
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read of 0 means the peer closed its sending side; a failed read also ends the loop,
    // returning whatever was collected.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The marker is searched in all collected output, so it may span two reads; bytes after it
    // from the same read are kept, and later bytes stay unread in the descriptor.
    if (!until.empty() && out.find(until) != std::string::npos) break;
  }
  return out;
}

// Loops because a write may take only part of the data once a socket buffer fills. ASSERT_GT in
// this void helper returns only from the helper, so the calling test carries on after a failed
// write.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    ASSERT_GT(n, 0);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Gets the harness check and a per-test application directory from HarnessTest and adds nothing.
class ChannelsTest : public HarnessTest {};

TEST_F(ChannelsTest, StreamingExecEchoesInputAndReportsItsExit) {
  auto client = MustDial(HarnessOptions());
  ASSERT_TRUE(client);
  // The command echoes stdin, writes one line to stderr and exits 7, so one channel covers both
  // output streams and the exit status.
  auto ch = client->StartExec("cat; echo tail >&2; exit 7");
  ASSERT_TRUE(ch) << ch.error().message();
  // The half-close that follows lets cat see end-of-input; without it cat never exits and the read
  // below runs until its 10 s limit.
  WriteAll((*ch)->io_fd(), "hello\n");
  ::shutdown((*ch)->io_fd(), SHUT_WR);
  EXPECT_EQ(ReadFd((*ch)->io_fd()), "hello\n");
  EXPECT_EQ(ReadFd((*ch)->err_fd()), "tail\n");
  // Called only after both streams were read to end-of-stream, then gives the remote exit status.
  auto status = (*ch)->Wait();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->ExitCode(), 7);
}

TEST_F(ChannelsTest, ShellGetsAPseudoTerminalThatFollowsWindowChanges) {
  auto client = MustDial(HarnessOptions());
  ASSERT_TRUE(client);
  // Terminal type, then 100 columns and 30 rows; stty size prints rows first, hence the check for
  // "30 100".
  auto ch = client->StartShell({"xterm-256color", 100, 30});
  ASSERT_TRUE(ch) << ch.error().message();
  int fd = (*ch)->io_fd();
  // The quotes in MA''RK1 keep the terminal's echo of the typed line from containing MARK1, so the
  // read stops only at the command's own output, where the pty has turned the newline into \r\n.
  WriteAll(fd, "stty size; echo MA''RK1\n");
  EXPECT_NE(ReadFd(fd, "MARK1\r\n").find("30 100"), std::string::npos);
  // Resize takes columns then rows, so stty must now report "40 120".
  ASSERT_TRUE((*ch)->Resize(120, 40));
  WriteAll(fd, "stty size; echo MA''RK2\n");
  EXPECT_NE(ReadFd(fd, "MARK2\r\n").find("40 120"), std::string::npos);
  // exit ends the shell, so Wait yields its status 5.
  WriteAll(fd, "exit 5\n");
  auto status = (*ch)->Wait();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->ExitCode(), 5);
}

TEST_F(ChannelsTest, SftpSubsystemAnswersItsGreeting) {
  auto client = MustDial(HarnessOptions());
  ASSERT_TRUE(client);
  auto ch = client->StartSubsystem("sftp");
  ASSERT_TRUE(ch) << ch.error().message();
  // SSH_FXP_INIT, version 3: length 5, type 1, version 3.
  const char init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};
  // Built with an explicit length because the packet contains zero bytes that would cut a C string
  // short.
  WriteAll((*ch)->io_fd(), std::string_view(init, sizeof init));
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (reply.size() < 9 && std::chrono::steady_clock::now() < deadline) reply += ReadFd((*ch)->io_fd(), "\x03", std::chrono::seconds(1));
  ASSERT_GE(reply.size(), 9u);
  // Byte 4 follows the four-byte length field, so it is the reply's packet type.
  EXPECT_EQ(reply[4], 2);  // SSH_FXP_VERSION
  (*ch)->Close();
}

TEST_F(ChannelsTest, DirectTcpipReachesAServiceSeenFromTheServer) {
  const auto& env = Env::Get();
  auto client = MustDial(HarnessOptions());
  ASSERT_TRUE(client);
  // The server is asked to connect to its own SSH port; that service sends a banner line first, so
  // one line read through the channel shows the forward carries its bytes.
  auto fd = client->OpenDirectTcpip("127.0.0.1", env.Port("QEL_SSH_PORT"));
  ASSERT_TRUE(fd) << fd.error().message();
  // rfind with position 0 tests only whether the text starts with "SSH-2.0-".
  EXPECT_EQ(ReadFd(fd->get(), "\n").rfind("SSH-2.0-", 0), 0u);
  // A refused destination is a failed open, not a hang.
  auto refused = client->OpenDirectTcpip("127.0.0.1", env.Port("QEL_CLOSED_PORT"));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message().empty());
}

TEST_F(ChannelsTest, RemoteForwardHandsOverConnectionsMadeOnTheServer) {
  auto client = MustDial(HarnessOptions());
  ASSERT_TRUE(client);
  // Port 0 lets the server pick a free port; bound_port reports the one it chose.
  auto fw = client->ListenRemote("127.0.0.1", 0);
  ASSERT_TRUE(fw) << fw.error().message();
  const int port = (*fw)->bound_port();
  ASSERT_GT(port, 0);
  // The connection must be made from another thread: Accept below blocks until the server reports
  // it, and Run blocks until the remote shell exits. The shell opens descriptor 3 as a TCP
  // connection to the forwarded port, writes one line and closes it.
  std::thread connector([&] {
    auto out = client->Run("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; echo hello >&3; exec 3>&-");
    EXPECT_TRUE(out) << out.error().message();
  });
  auto conn = (*fw)->Accept();
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(ReadFd(conn->fd.get(), "\n"), "hello\n");
  // Joined after the read, so the remote shell has finished before the forward is closed.
  connector.join();
  (*fw)->Close();
  std::stop_source stop;
  stop.request_stop();
  // After Close, Accept with an already stopped token must fail at once instead of blocking.
  EXPECT_FALSE((*fw)->Accept(stop.get_token()));
}

// The target reached through jump1 and jump2, each hop riding on the previous one.
struct TwoHopChain {
  std::shared_ptr<SshClient> jump1, jump2, target;
};

// Each round asks the last client to open a direct-tcpip channel to the next host's address as
// that hop sees it, then runs a new SSH handshake over that channel with DialOver, passing the
// carrying client along. Any failure returns an empty chain, so callers test chain.target.
TwoHopChain DialThroughTwoJumps() {
  const auto& env = Env::Get();
  std::vector<std::shared_ptr<SshClient>> hops{MustDial(HarnessOptions("QEL_JUMP1"))};
  // Each literal is copied into a std::string so `next + "_HOST"` can build keys such as
  // QEL_JUMP2_HOST.
  for (const std::string next : {"QEL_JUMP2", "QEL_TARGET"}) {
    // Covers a failed first dial: MustDial has already recorded the failure and returned null.
    if (!hops.back()) return {};
    auto fd = hops.back()->OpenDirectTcpip(env.Value(next + "_HOST"), env.Port(next + "_PORT"));
    EXPECT_TRUE(fd) << fd.error().message();
    if (!fd) return {};
    auto client = SshClient::DialOver(std::move(*fd), HarnessOptions(next), hops.back());
    EXPECT_TRUE(client) << client.error().message();
    if (!client) return {};
    hops.push_back(*client);
  }
  // Reached only when both rounds succeeded, so hops then holds exactly three clients.
  return {hops[0], hops[1], hops[2]};
}

TEST_F(ChannelsTest, TwoJumpHostsReachTheNamespaceOnlyTarget) {
  auto chain = DialThroughTwoJumps();
  ASSERT_TRUE(chain.target);
  // The grep count checks the target holds that address once; the 5,000,000 zero bytes counted by
  // wc check that output spanning many windows crosses both hops.
  auto out = chain.target->Run("ip -o -4 addr show | grep -c 198.18.3.2; head -c 5000000 /dev/zero | wc -c");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_text, "1\n5000000\n");
  EXPECT_TRUE(chain.target->KeepAlive(std::chrono::seconds(5)));
  // Closing the first hop breaks everything that runs through it.
  chain.jump1->Close();
  // The target's transport rides on jump1, so this run must fail.
  auto broken = chain.target->Run("true");
  EXPECT_FALSE(broken);
  // The remaining clients are still closed explicitly.
  chain.target->Close();
  chain.jump2->Close();
}

// Many channel windows' worth of bytes in both directions at once: every hop relays
// them whole and in order, and the tail arrives before end-of-stream.
TEST_F(ChannelsTest, LargeStreamsCrossTwoJumpHostsWholeAndInOrder) {
  auto chain = DialThroughTwoJumps();
  ASSERT_TRUE(chain.target);
  // 24 MiB plus 12345 bytes: 25,178,169 bytes in all.
  std::string sent(24 * 1024 * 1024 + 12345, '\0');
  // A xorshift generator fills the buffer with repeatable pseudo-random bytes, so a dropped or
  // reordered chunk cannot hide the way it could in a repeating pattern.
  uint32_t x = 2463534242u;
  for (char& c : sent) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte takes the low 8 bits of the state.
    c = static_cast<char>(x);
  }
  auto ch = chain.target->StartExec("cat");
  ASSERT_TRUE(ch) << ch.error().message();
  const int fd = (*ch)->io_fd();
  // Writing runs on its own thread because cat echoes while input still arrives; writing
  // everything first on this thread could stall once the windows and socket buffers in both
  // directions fill.
  std::thread writer([&] {
    WriteAll(fd, sent);
    ::shutdown(fd, SHUT_WR);
  });
  // No marker, so it reads until end-of-stream, which comes only after the writer's half-close
  // lets cat exit; 120 s bounds the whole transfer.
  std::string echoed = ReadFd(fd, "", std::chrono::seconds(120));
  writer.join();
  ASSERT_EQ(echoed.size(), sent.size());
  // Compared with == rather than EXPECT_EQ so a failure does not print two 24 MiB strings.
  EXPECT_TRUE(echoed == sent) << "the echoed bytes differ from the sent ones";
  auto status = (*ch)->Wait();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->ExitCode(), 0);
}

}  // namespace
}  // namespace qel::sshclient
