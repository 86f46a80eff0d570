/*
 * Renders notification kinds into localized titles and bodies, keeps them as numbered records in a
 * bounded history, and decides which become desktop toasts. Raise is the one path. Under mu_ it
 * drops tunnel repeats by key, renders the record, appends it, and applies the switches, the
 * visibility test and a global toast gap. Then, outside the lock, it calls the page emitter and
 * queues the toast. A jthread worker drains that queue; toast_mu_ guards the queue and the
 * in-flight count, separately from mu_.
 */
#include "notify/notify.h"

#include <cstdio>

#include <fmt/format.h>

#include "utils/quote.h"
#include "utils/utf8.h"

namespace qel::notify {

namespace {

// History keeps the newest 200 records; older ones are dropped from the front.
constexpr size_t kMaxHistory = 200;
// A tunnel event with the same key is dropped for 60 s after the last one that got through.
constexpr auto kTunnelRepeatWindow = std::chrono::seconds(60);
// Once more than 128 keys are held, entries older than kDedupKeyLifetime are pruned.
constexpr size_t kMaxDedupKeys = 128;
constexpr auto kDedupKeyLifetime = std::chrono::seconds(300);
// At most one toast per 2 s across all categories.
constexpr auto kMinToastGap = std::chrono::seconds(2);
constexpr size_t kMaxBodyChars = 200;

// Guards the function-local static name, which may be set and read from different threads.
std::mutex app_name_mu;
std::string& AppNameStorage() {
  static std::string name;
  return name;
}

// A missing argument becomes an empty string, so a kind given too few args still formats.
std::string Arg(const std::vector<std::string>& args, size_t i) {
  return i < args.size() ? args[i] : std::string();
}

// Cuts to `limit` characters (code points) and marks the cut with "…".
std::string Truncate(const std::string& text) {
  size_t chars = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // Counting is by code point: text of exactly 200 characters ends the loop with pos at its size
    // and is returned whole; a 201st character triggers this cut, which keeps 200 characters plus
    // "…".
    if (chars == kMaxBodyChars) return text.substr(0, pos) + "…";
    auto rune = utils::DecodeRune(std::string_view(text).substr(pos));
    pos += rune.length;
    ++chars;
  }
  return text;
}

}  // namespace

utils::Json ToJson(const Record& record) {
  utils::Json j = utils::Json::object();
  j["id"] = record.id;
  j["category"] = record.category;
  j["title"] = record.title;
  j["body"] = record.body;
  j["level"] = record.level;
  j["time"] = record.time;
  return j;
}

// Any category other than the five named ones yields false even when the master switch is on.
bool Settings::EnabledFor(std::string_view category) const {
  if (!enabled) return false;
  if (category == CategoryTask) return task;
  if (category == CategoryScript) return script;
  if (category == CategoryTunnel) return tunnel;
  if (category == CategoryAI) return ai;
  if (category == CategoryMCP) return mcp;
  return false;
}

void SetAppName(std::string name) {
  std::lock_guard lock(app_name_mu);
  AppNameStorage() = std::move(name);
}

std::string AppName() {
  std::lock_guard lock(app_name_mu);
  return AppNameStorage();
}

// Tunnel retrying, both MCP kinds, the AI prompts and unknown kinds all fall to "info".
std::string LevelOf(int kind) {
  switch (kind) {
    case MsgTaskSucceeded:
    case MsgScriptSucceeded:
    case MsgAIDone:
      return "success";
    case MsgTaskFailed:
    case MsgScriptFailed:
    case MsgTunnelFailed:
    case MsgAIError:
      return "error";
    default:
      return "info";
  }
}

std::pair<std::string, std::string> Render(std::string_view language, int kind,
                                           const std::vector<std::string>& args) {
  const std::string a0 = Arg(args, 0);
  const std::string a1 = Arg(args, 1);
  std::string title;
  std::string body;
  bool cut = false;
  // Only the exact string "zh" selects Chinese; any other language, empty included, gets English.
  if (language == "zh") {
    switch (kind) {
      case MsgTaskSucceeded: title = "任务完成"; body = fmt::format("任务「{}」执行成功", a0); break;
      case MsgTaskFailed: title = "任务失败"; body = fmt::format("任务「{}」执行失败", a0); break;
      case MsgScriptSucceeded: title = "脚本完成"; body = fmt::format("脚本「{}」执行成功", a0); break;
      case MsgScriptFailed: title = "脚本失败"; body = fmt::format("脚本「{}」执行失败", a0); break;
      case MsgTunnelRetrying: title = "隧道中断"; body = fmt::format("隧道「{}」连接中断，正在重试", a0); break;
      case MsgTunnelFailed: title = "隧道故障"; body = fmt::format("隧道「{}」重试失败，已停止", a0); break;
      case MsgAIDone: title = "AI 助手"; body = "AI 任务已完成"; break;
      case MsgAIError: title = "AI 助手"; body = fmt::format("AI 任务执行出错：{}", a0); cut = true; break;
      case MsgMCPApprovalRequest: title = "MCP 授权请求"; body = fmt::format("外部 AI 请求执行 {}：{}", a0, a1); cut = true; break;
      case MsgMCPAutoApproved: title = "MCP 自动放行"; body = fmt::format("已按默认同意执行 {}：{}", a0, a1); cut = true; break;
      case MsgAIAuthRequired: title = "AI 协助需要授权"; body = "AI 请求执行命令，需要你确认授权"; cut = true; break;
      case MsgAIInputRequired: title = "AI 协助需要输入"; body = "AI 需要你提供信息才能继续"; cut = true; break;
      default: title = "QEL"; break;
    }
  } else {
    switch (kind) {
      // English names pass through GoQuote, while the Chinese texts wrap them in corner brackets.
      case MsgTaskSucceeded: title = "Task"; body = fmt::format("Task {} completed successfully", utils::GoQuote(a0)); break;
      case MsgTaskFailed: title = "Task"; body = fmt::format("Task {} failed", utils::GoQuote(a0)); break;
      case MsgScriptSucceeded: title = "Script"; body = fmt::format("Script {} completed successfully", utils::GoQuote(a0)); break;
      case MsgScriptFailed: title = "Script"; body = fmt::format("Script {} failed", utils::GoQuote(a0)); break;
      case MsgTunnelRetrying: title = "Tunnel"; body = fmt::format("Tunnel {} lost connection, retrying", utils::GoQuote(a0)); break;
      case MsgTunnelFailed: title = "Tunnel"; body = fmt::format("Tunnel {} failed after retries", utils::GoQuote(a0)); break;
      case MsgAIDone: title = "AI Assistant"; body = "AI agent finished"; break;
      case MsgAIError: title = "AI Assistant"; body = fmt::format("AI agent error: {}", a0); cut = true; break;
      case MsgMCPApprovalRequest: title = "MCP approval"; body = fmt::format("External AI requests {}: {}", a0, a1); cut = true; break;
      case MsgMCPAutoApproved: title = "MCP auto-approved"; body = fmt::format("Executed {} per default-allow: {}", a0, a1); cut = true; break;
      case MsgAIAuthRequired: title = "AI Assistant"; body = "AI requests command approval — your confirmation is needed"; break;
      case MsgAIInputRequired: title = "AI Assistant"; body = "AI needs your input to continue"; break;
      default: title = "QEL"; break;
    }
  }
  // Only kinds whose bodies may carry free text (error messages, MCP commands) set `cut`.
  if (cut) body = Truncate(body);
  return {std::move(title), std::move(body)};
}

// toast_worker_ is declared last, so every other member already exists when the worker thread
// starts.
Manager::Manager(Clock clock)
    : clock_(std::move(clock)), toast_worker_([this](std::stop_token stop) { ToastLoop(stop); }) {}

// After stop is requested the worker's wait still returns true while toasts remain, so it shows
// what is queued before exiting; the jthread then joins before the other members are destroyed.
Manager::~Manager() {
  toast_worker_.request_stop();
  toast_cv_.notify_all();
}

void Manager::Update(const Settings& settings, std::string_view language) {
  std::lock_guard lock(mu_);
  settings_ = settings;
  // An empty language keeps the previous one.
  if (!language.empty()) language_ = std::string(language);
}

void Manager::SetEmitFn(std::function<void(const Record&)> fn) {
  std::lock_guard lock(mu_);
  emit_fn_ = std::move(fn);
}

void Manager::SetVisibleFn(std::function<bool()> fn) {
  std::lock_guard lock(mu_);
  visible_fn_ = std::move(fn);
}

void Manager::SetIconPath(std::string path) {
  std::lock_guard lock(mu_);
  icon_path_ = std::move(path);
}

void Manager::SetToastFn(ToastFn fn) {
  std::lock_guard lock(mu_);
  toast_fn_ = std::move(fn);
}

Settings Manager::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

std::string Manager::language() const {
  std::lock_guard lock(mu_);
  return language_;
}

void Manager::Notify(std::string_view category, std::string_view key, int kind,
                     const std::vector<std::string>& args) {
  Raise(category, key, kind, args, false);
}

void Manager::NotifyCritical(std::string_view category, std::string_view key, int kind,
                             const std::vector<std::string>& args) {
  Raise(category, key, kind, args, true);
}

void Manager::Raise(std::string_view category, std::string_view key, int kind,
                    const std::vector<std::string>& args, bool critical) {
  // The visibility test asks the window shell; it runs before the lock is taken
  // so the centre never calls out while holding it.
  std::function<bool()> visible_fn;
  {
    std::lock_guard lock(mu_);
    visible_fn = visible_fn_;
  }
  // A critical call never consults visible_fn; with no visible_fn set, the window counts as
  // hidden.
  const bool visible = !critical && visible_fn && visible_fn();

  Record record;
  std::function<void(const Record&)> emit;
  ToastFn toast_fn;
  Toast toast;
  bool want_toast = false;
  {
    std::lock_guard lock(mu_);
    const utils::SystemTime now = clock_();
    if (category == CategoryTunnel && !key.empty()) {
      // The NUL byte separates category from key inside the map key.
      std::string table_key = std::string(category) + '\0' + std::string(key);
      auto it = last_sent_.find(table_key);
      // A repeat leaves no record, id, emit or toast, and does not refresh the timestamp: sent at
      // 0 s, dropped at 30 s, sent again at 61 s.
      if (it != last_sent_.end() && now - it->second < kTunnelRepeatWindow) return;
      last_sent_[table_key] = now;
      // Pruning removes only entries older than 300 s, so the map can stay above 128.
      if (last_sent_.size() > kMaxDedupKeys) PruneLocked(now);
    }
    auto [title, body] = Render(language_, kind, args);
    // Ids start at 1 and keep counting across Clear.
    record.id = ++next_id_;
    record.category = std::string(category);
    record.title = std::move(title);
    record.body = std::move(body);
    record.level = LevelOf(kind);
    record.time = utils::FormatRFC3339(now);
    history_.push_back(record);
    while (history_.size() > kMaxHistory) history_.pop_front();

    want_toast = settings_.EnabledFor(category) && !visible;
    // The gap check uses a strict `<`: after a toast at 0 s, one at 1.5 s is only recorded and
    // emitted, while one at exactly 2 s is shown. Suppressed toasts do not move last_any_.
    if (want_toast && last_any_ && now - *last_any_ < kMinToastGap) want_toast = false;
    if (want_toast) last_any_ = now;
    // The callbacks are copied here so they run after mu_ is released. AppName takes app_name_mu
    // while mu_ is held, giving the lock order mu_ then app_name_mu.
    emit = emit_fn_;
    toast_fn = toast_fn_;
    toast = Toast{AppName(), record.title, record.body, icon_path_};
  }
  // The page gets every record that passed deduplication, whether or not it toasts, on the
  // caller's thread.
  if (emit) emit(record);
  if (want_toast && toast_fn) {
    {
      std::lock_guard lock(toast_mu_);
      // Each toast carries its own copy of the toast function, so a later SetToastFn leaves queued
      // items unchanged.
      toast_queue_.emplace_back(std::move(toast), std::move(toast_fn));
    }
    toast_cv_.notify_one();
  }
}

void Manager::PruneLocked(utils::SystemTime now) {
  // Keeps entries exactly 300 s old; only strictly older ones go.
  std::erase_if(last_sent_, [&](const auto& entry) { return now - entry.second > kDedupKeyLifetime; });
}

std::vector<Record> Manager::History() const {
  std::lock_guard lock(mu_);
  // History is stored oldest first, so the reverse iterators yield newest first.
  return std::vector<Record>(history_.rbegin(), history_.rend());
}

void Manager::Clear() {
  std::lock_guard lock(mu_);
  history_.clear();
}

void Manager::ToastLoop(std::stop_token stop) {
  while (true) {
    std::pair<Toast, ToastFn> item;
    {
      std::unique_lock lock(toast_mu_);
      // Returns false only once stop has been requested and the queue is empty.
      if (!toast_cv_.wait(lock, stop, [&] { return !toast_queue_.empty(); })) return;
      item = std::move(toast_queue_.front());
      toast_queue_.pop_front();
      // Counting the item under the same lock as the pop means a flush never sees an empty queue
      // and zero count while an item sits between pop and show.
      ++toasts_in_flight_;
    }
    // The toast function runs without toast_mu_, so Raise can keep queueing while a slow desktop
    // service answers.
    if (auto r = item.second(item.first); !r) {
      // Standard output, not the log: a missing notification service is a
      // property of the desktop, not a fault of the program.
      std::printf("[notify] failed to send notification: %s\n", r.error().message().c_str());
      std::fflush(stdout);
    }
    {
      std::lock_guard lock(toast_mu_);
      --toasts_in_flight_;
    }
    // Wakes FlushToastsForTesting, which re-checks the queue and the count.
    toast_idle_cv_.notify_all();
  }
}

void Manager::FlushToastsForTesting() {
  std::unique_lock lock(toast_mu_);
  // Returns only when nothing is queued and no toast is being shown.
  toast_idle_cv_.wait(lock, [&] { return toast_queue_.empty() && toasts_in_flight_ == 0; });
}

}  // namespace qel::notify
