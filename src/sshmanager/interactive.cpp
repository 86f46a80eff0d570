/*
 * Connects the console to a remote login shell over a dialed chain. ConnectInteractive dials and
 * starts the shell with the console's size. Inside one block it puts standard input in raw mode
 * (RawTerminal) and installs a SIGWINCH self-pipe (WindowChangeWatch), and then Relay pumps bytes
 * with poll. Leaving that block undoes the signal handler and then the terminal mode, the reverse
 * of their creation, so the closing line is printed in the console's earlier mode. After the dial
 * succeeds, a guard closes the chain on every return.
 */
#include "sshmanager/interactive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "sshmanager/client_chain.h"

namespace qel::sshmanager {
namespace {

// Self-pipe for SIGWINCH: the handler only writes a byte.
std::atomic<int> g_winch_fd{-1};

// This runs in signal context, so it only loads the atomic and calls write. On a full non-blocking
// pipe the byte is dropped, which costs nothing because a pending byte already wakes Relay.
void OnWindowChange(int) {
  int fd = g_winch_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
}

class RawTerminal {
 public:
  static Result<std::unique_ptr<RawTerminal>> Enter(int fd) {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return Fail(Error::Wrap("failed to set raw terminal", Error::FromErrno("tcgetattr", errno)));
    termios raw = saved;
    ::cfmakeraw(&raw);
    // TCSANOW, not TCSAFLUSH: keys typed while the connection was being made stay queued.
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
      return Fail(Error::Wrap("failed to set raw terminal", Error::FromErrno("tcsetattr", errno)));
    }
    return std::unique_ptr<RawTerminal>(new RawTerminal(fd, saved));
  }
  // TCSADRAIN applies the saved settings only after pending output has been sent, so the last
  // output still goes out under raw mode.
  ~RawTerminal() { ::tcsetattr(fd_, TCSADRAIN, &saved_); }

 private:
  RawTerminal(int fd, termios saved) : fd_(fd), saved_(saved) {}
  int fd_;
  termios saved_;
};

class WindowChangeWatch {
 public:
  WindowChangeWatch() {
    int fds[2];
    // If the pipe cannot be made, no handler is installed, and the destructor then leaves SIGWINCH
    // alone.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_.Reset(fds[0]);
    write_.Reset(fds[1]);
    // The write end is published before the handler is installed, so the handler finds the fd from
    // its first call.
    g_winch_fd.store(write_.get());
    struct sigaction sa {};
    sa.sa_handler = OnWindowChange;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by a resize resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, &previous_);
  }
  ~WindowChangeWatch() {
    if (!read_.valid()) return;
    ::sigaction(SIGWINCH, &previous_, nullptr);
    g_winch_fd.store(-1);
  }
  int fd() const { return read_.get(); }
  // Empties the non-blocking pipe so that several resizes collapse into one Resize call and poll
  // stops reporting the pipe.
  void Drain() {
    char buf[64];
    while (::read(read_.get(), buf, sizeof buf) > 0) {
    }
  }

 private:
  utils::UniqueFd read_, write_;
  struct sigaction previous_ {};
};

sshclient::PtyOptions ConsoleSize(int fd) {
  sshclient::PtyOptions pty;
  winsize ws{};
  // A failed query or a zero size leaves PtyOptions' own defaults in place.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    pty.cols = ws.ws_col;
    pty.rows = ws.ws_row;
  }
  return pty;
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A zero-byte write, or any error other than EINTR, ends the copy and reports failure.
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies between the console and the channel until the remote side has closed both
// of its streams.
void Relay(sshclient::Channel& channel, WindowChangeWatch& winch) {
  bool stdin_open = true, out_open = true, err_open = true;
  char buf[32 * 1024];
  while (out_open || err_open) {
    // A closed stream asks for no input events. The loop ends once both remote streams are done,
    // even while standard input is still open.
    pollfd fds[4] = {{channel.io_fd(), static_cast<short>(out_open ? POLLIN : 0), 0},
                     {channel.err_fd(), static_cast<short>(err_open ? POLLIN : 0), 0},
                     {STDIN_FILENO, static_cast<short>(stdin_open ? POLLIN : 0), 0},
                     {winch.fd(), POLLIN, 0}};
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      ssize_t n = ::read(channel.io_fd(), buf, sizeof buf);
      if (n <= 0 || !WriteAll(STDOUT_FILENO, buf, static_cast<size_t>(n))) out_open = false;
    }
    if (fds[1].revents) {
      ssize_t n = ::read(channel.err_fd(), buf, sizeof buf);
      if (n <= 0 || !WriteAll(STDERR_FILENO, buf, static_cast<size_t>(n))) err_open = false;
    }
    if (fds[2].revents) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      // End of input or a read error half-closes the channel's write side, which tells the remote
      // side that input is over while its output is still being read.
      if (n <= 0) {
        stdin_open = false;
        ::shutdown(channel.io_fd(), SHUT_WR);
      } else {
        WriteAll(channel.io_fd(), buf, static_cast<size_t>(n));
      }
    }
    if (fds[3].revents) {
      winch.Drain();
      // The new size is read from standard input, the same terminal raw mode was set on.
      auto size = ConsoleSize(STDIN_FILENO);
      (void)channel.Resize(size.cols, size.rows);
    }
  }
}

}  // namespace

Result<void> ConnectInteractive(const SSHManager& manager, int64_t connection_id) {
  ChainDial chain = QEL_TRY(DialStoredConnection(manager, connection_id));
  // Declared right after the dial so that the chain is closed on every later return, including
  // failures while starting the shell.
  struct CloseChain {
    ChainDial& chain;
    ~CloseChain() { chain.Close(); }
  } close_chain{chain};

  // The pseudo-terminal is asked for with the console's current (cooked) settings;
  // raw mode starts right after, before anything is relayed.
  termios probe{};
  // Checks that standard input is a terminal before any shell is started; a non-terminal fails
  // here with the same message RawTerminal::Enter gives.
  if (::tcgetattr(STDIN_FILENO, &probe) != 0) {
    return Fail(Error::Wrap("failed to set raw terminal", Error::FromErrno("tcgetattr", errno)));
  }
  auto shell = chain.target->StartShell(ConsoleSize(STDIN_FILENO));
  if (!shell) {
    if (shell.error().Is(sshclient::kErrChannelOpen)) return Fail(Error::Wrap("failed to open session", shell.error()));
    if (shell.error().Is(sshclient::kErrPtyRequest)) return Fail(Error::Wrap("failed to request PTY", shell.error()));
    return Fail(Error::Wrap("failed to start shell", shell.error()));
  }
  {
    auto raw = QEL_TRY(RawTerminal::Enter(STDIN_FILENO));
    WindowChangeWatch winch;
    // Relay returns once both remote streams are closed. Wait then waits for the shell, its result
    // discarded, while raw mode is still on.
    Relay(**shell, winch);
    (void)(*shell)->Wait();
  }
  static constexpr std::string_view kClosedLine = "\r\n[connection closed]\n";
  // The leading \r returns to column zero, since the remote output may have left the cursor
  // mid-line.
  WriteAll(STDERR_FILENO, kClosedLine.data(), kClosedLine.size());
  (*shell)->Close();
  return {};
}

}  // namespace qel::sshmanager
