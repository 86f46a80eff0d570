/*
 * Over a Unix socket pair, checks that a plain FdConn honours a read deadline that has passed,
 * while SSHDeadlineWrapper accepts deadlines, ignores them, reads late data, writes and closes
 * only once.
 */
#include "utils/net_conn.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <thread>

namespace qel::utils {
namespace {

std::pair<std::unique_ptr<NetConn>, UniqueFd> ConnPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The first end becomes the connection under test; the second stays a raw descriptor for the
  // peer.
  return {std::make_unique<FdConn>(UniqueFd(fds[0])), UniqueFd(fds[1])};
}

TEST(NetConn, PlainConnectionHonoursAPassedDeadline) {
  auto [conn, peer] = ConnPair();
  ASSERT_TRUE(conn->SetReadDeadline(std::chrono::steady_clock::now()));
  char buf[8];
  auto r = conn->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrTimeout));
}

TEST(NetConn, WrapperIgnoresDeadlinesAndStillDeliversData) {
  auto [conn, peer] = ConnPair();
  SSHDeadlineWrapper wrapped(std::move(conn));
  ASSERT_TRUE(wrapped.SetDeadline(std::chrono::steady_clock::now()));
  ASSERT_TRUE(wrapped.SetReadDeadline(std::chrono::steady_clock::now() - std::chrono::hours(1)));
  std::jthread writer([fd = peer.get()] {
    // The data arrives after both deadlines have passed, so a successful read proves they were
    // ignored.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)::write(fd, "late", 4);
  });
  char buf[8];
  auto r = wrapped.Read(buf);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::string_view(buf, *r), "late");
  ASSERT_TRUE(wrapped.Write("back"));
  char back[4];
  EXPECT_EQ(::read(peer.get(), back, 4), 4);
  ASSERT_TRUE(wrapped.Close());
  EXPECT_FALSE(wrapped.Close());
}

}  // namespace
}  // namespace qel::utils
