// The notification centre: every event worth telling the user becomes a Record
// in a short history, goes to the page at once and may become a desktop toast.
//
// One Manager lives in the desktop program (held by App). Notify may be called
// from any thread; the emitter and the toast run outside the lock. Toasts are
// shown by a worker thread of the Manager, so a slow desktop notification service
// never holds up the caller; the worker is joined when the Manager is destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/error.h"
#include "utils/json.h"
#include "utils/timefmt.h"

namespace qel::notify {

inline constexpr std::string_view CategoryTask = "task";
inline constexpr std::string_view CategoryScript = "script";
inline constexpr std::string_view CategoryTunnel = "tunnel";
inline constexpr std::string_view CategoryAI = "ai";
inline constexpr std::string_view CategoryMCP = "mcp";

// The message kind: selects level, title and body. Values are fixed (they are
// the kinds' numbers), so callers may also pass an integer.
enum Msg : int {
  MsgTaskSucceeded = 0,
  MsgTaskFailed = 1,
  MsgScriptSucceeded = 2,
  MsgScriptFailed = 3,
  MsgTunnelRetrying = 4,
  MsgTunnelFailed = 5,
  MsgAIDone = 6,
  MsgAIError = 7,
  MsgMCPApprovalRequest = 8,
  MsgMCPAutoApproved = 9,
  MsgAIAuthRequired = 10,
  MsgAIInputRequired = 11,
};

// One notification as the page receives it.
struct Record {
  int64_t id = 0;
  std::string category;
  std::string title;
  std::string body;
  std::string level;  // "success", "error" or "info"
  std::string time;   // RFC 3339, local time
};
utils::Json ToJson(const Record& record);

struct Settings {
  bool enabled = true;  // master switch of toasts
  bool task = true;
  bool script = true;
  bool tunnel = true;
  bool ai = true;
  bool mcp = true;

  // Master switch and that category's switch; false for unknown categories.
  bool EnabledFor(std::string_view category) const;
};
inline Settings DefaultSettings() { return Settings{}; }

// What a desktop toast shows.
struct Toast {
  std::string app_name;
  std::string title;
  std::string body;
  std::string icon_path;  // empty: no icon
};
using ToastFn = std::function<Result<void>(const Toast&)>;

// Application name given to desktop toasts ("QEL" in the desktop program).
void SetAppName(std::string name);
std::string AppName();

// Level, title and body of a kind in a language ("zh" Chinese, else English).
std::string LevelOf(int kind);
std::pair<std::string, std::string> Render(std::string_view language, int kind,
                                           const std::vector<std::string>& args);

class Manager {
 public:
  using Clock = std::function<utils::SystemTime()>;

  // DefaultSettings, language "en", empty history. `clock` is injectable for tests.
  explicit Manager(Clock clock = [] { return std::chrono::system_clock::now(); });
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Replaces the switches; the language only when `language` is not empty.
  void Update(const Settings& settings, std::string_view language);
  void SetEmitFn(std::function<void(const Record&)> fn);
  void SetVisibleFn(std::function<bool()> fn);
  void SetIconPath(std::string path);
  // The desktop toast facility; without one, toasts are decided but not shown.
  void SetToastFn(ToastFn fn);

  void Notify(std::string_view category, std::string_view key, int kind,
              const std::vector<std::string>& args = {});
  // Like Notify, but the toast ignores whether the window is visible.
  void NotifyCritical(std::string_view category, std::string_view key, int kind,
                      const std::vector<std::string>& args = {});

  // A copy, newest first.
  std::vector<Record> History() const;
  // Empties the history; ids continue where they were.
  void Clear();

  Settings settings() const;
  std::string language() const;

  // Waits until every toast handed to the worker so far has been shown (tests).
  void FlushToastsForTesting();

 private:
  void Raise(std::string_view category, std::string_view key, int kind,
             const std::vector<std::string>& args, bool critical);
  void PruneLocked(utils::SystemTime now);
  void ToastLoop(std::stop_token stop);

  const Clock clock_;

  mutable std::mutex mu_;
  Settings settings_;
  std::string language_ = "en";
  std::string icon_path_;
  std::function<bool()> visible_fn_;
  std::function<void(const Record&)> emit_fn_;
  ToastFn toast_fn_;
  std::deque<Record> history_;
  int64_t next_id_ = 0;
  std::map<std::string, utils::SystemTime> last_sent_;
  std::optional<utils::SystemTime> last_any_;

  // Toast worker.
  std::mutex toast_mu_;
  std::condition_variable_any toast_cv_;
  std::deque<std::pair<Toast, ToastFn>> toast_queue_;
  size_t toasts_in_flight_ = 0;
  std::condition_variable toast_idle_cv_;
  std::jthread toast_worker_;
};

}  // namespace qel::notify
