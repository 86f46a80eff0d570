// Byte-stream connections as the database clients' protocol layers see them.
//
// A connection opened through an SSH client (a direct-tcpip channel relayed to a
// local socket) is handed to those layers as a NetConn. They set deadlines for
// their own time-outs, but a deadline on a tunnelled stream would cut long
// queries off mid-reply, so such connections travel inside SSHDeadlineWrapper,
// whose deadline setters succeed and change nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/unique_fd.h"

namespace qel::utils {

class NetConn {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~NetConn() = default;
  // Reads up to buf.size() bytes; 0 means the peer closed the stream.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // Writes all of `data`.
  virtual Result<size_t> Write(std::string_view data) = 0;
  virtual Result<void> Close() = 0;
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  // A read or write still waiting at `deadline` fails with kErrTimeout.
  virtual Result<void> SetReadDeadline(TimePoint deadline) = 0;
  virtual Result<void> SetWriteDeadline(TimePoint deadline) = 0;
  Result<void> SetDeadline(TimePoint deadline) {
    QEL_TRY(SetReadDeadline(deadline));
    return SetWriteDeadline(deadline);
  }
};

// A connection over a connected stream socket it owns.
class FdConn : public NetConn {
 public:
  explicit FdConn(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<size_t> Read(std::span<char> buf) override;
  Result<size_t> Write(std::string_view data) override;
  Result<void> Close() override;
  std::string LocalAddr() const override;
  std::string RemoteAddr() const override;
  Result<void> SetReadDeadline(TimePoint deadline) override;
  Result<void> SetWriteDeadline(TimePoint deadline) override;

 private:
  // Waits until the socket is ready for `events` or the deadline passes.
  Result<void> WaitReady(short events, const std::optional<TimePoint>& deadline);

  UniqueFd fd_;
  std::optional<TimePoint> read_deadline_;
  std::optional<TimePoint> write_deadline_;
};

// Passes everything to the wrapped connection except deadlines, which it ignores.
class SSHDeadlineWrapper : public NetConn {
 public:
  explicit SSHDeadlineWrapper(std::unique_ptr<NetConn> conn) : conn_(std::move(conn)) {}

  Result<size_t> Read(std::span<char> buf) override { return conn_->Read(buf); }
  Result<size_t> Write(std::string_view data) override { return conn_->Write(data); }
  Result<void> Close() override { return conn_->Close(); }
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  Result<void> SetReadDeadline(TimePoint) override { return {}; }
  Result<void> SetWriteDeadline(TimePoint) override { return {}; }

 private:
  std::unique_ptr<NetConn> conn_;
};

}  // namespace qel::utils
