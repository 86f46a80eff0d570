// One desktop instance per user.
//
// The first instance holds an flock on "instance.lock" and listens on the Unix
// socket "instance.sock", both in a private (0700) per-user folder under
// $XDG_RUNTIME_DIR (or /tmp/qel-<uid> when that is unset). A later instance finds
// the lock taken, sends "activate" over the socket and ends. The first instance
// accepts only that one word, and only from a peer of its own user id.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "utils/error.h"
#include "utils/file_lock.h"

namespace qel::platform {

class SingleInstance {
 public:
  enum class Role { kPrimary, kSecondary };

  // The per-user folder: $XDG_RUNTIME_DIR/qel, else /tmp/qel-<uid>; created 0700,
  // and refused when it exists but belongs to someone else or is not private.
  static Result<std::filesystem::path> RuntimeDir();

  // Becomes the primary instance (listening; `on_activate` runs on the listener
  // thread for each valid "activate") or, when another instance holds the lock,
  // asks it to activate and reports kSecondary.
  static Result<std::unique_ptr<SingleInstance>> Acquire(const std::filesystem::path& dir,
                                                         std::function<void()> on_activate);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  // Secondary only: whether the primary confirmed the activation.
  bool activated() const { return activated_; }

 private:
  SingleInstance() = default;
  void Listen(std::stop_token stop);
  void Serve(int client);

  Role role_ = Role::kSecondary;
  bool activated_ = false;
  std::optional<utils::FileLock> lock_;
  std::filesystem::path socket_path_;
  std::function<void()> on_activate_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::jthread listener_;
};

// Sends one message to the instance socket in `dir` and returns the reply; for
// tests of the listener's checks.
Result<std::string> SendInstanceMessage(const std::filesystem::path& dir, std::string_view message);

}  // namespace qel::platform
