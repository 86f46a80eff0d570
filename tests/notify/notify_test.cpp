/*
 * Checks the notify Manager: how each message kind renders in Chinese and English, the
 * 200-character cut, history and ids, muting of repeated tunnel keys, when a toast is shown, and
 * what settings switch off. The fixture replaces the manager's outputs with recorders. Emitted
 * records and toasts are collected under mu_ because toasts arrive from the manager's worker, and
 * FakeClock supplies the time so every interval is exact.
 */
#include "notify/notify.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qel::notify {
namespace {

using namespace std::chrono_literals;

// Starts at a fixed instant and moves only when Advance is called, so tests control every interval
// the manager measures.
class FakeClock {
 public:
  utils::SystemTime now() const { return now_; }
  void Advance(std::chrono::milliseconds d) { now_ += d; }

 private:
  utils::SystemTime now_ = utils::SystemTime(std::chrono::seconds(1'800'000'000));
};

class NotifyTest : public ::testing::Test {
 protected:
  NotifyTest() {
    manager_.SetEmitFn([this](const Record& r) {
      std::lock_guard lock(mu_);
      emitted_.push_back(r);
    });
    manager_.SetToastFn([this](const Toast& t) -> Result<void> {
      std::lock_guard lock(mu_);
      toasts_.push_back(t);
      return {};
    });
    manager_.SetVisibleFn([this] { return visible_; });
  }

  // Toasts are handed to a worker, so flushing first makes every toast queued so far visible here.
  std::vector<Toast> Toasts() {
    manager_.FlushToastsForTesting();
    std::lock_guard lock(mu_);
    return toasts_;
  }

  FakeClock clock_;
  bool visible_ = false;
  std::mutex mu_;
  std::vector<Record> emitted_;
  std::vector<Toast> toasts_;
  Manager manager_{[this] { return clock_.now(); }};  // last: its toast worker uses the members above until it is joined
};

TEST(NotifyRender, KindsInBothLanguages) {
  struct Case {
    std::string language;
    int kind;
    std::vector<std::string> args;
    std::string title, body, level;
  };
  // Unknown languages such as fr fall back to English, and an unknown kind renders as title QEL
  // with an empty body at level info. English bodies quote arguments and escape their inner quotes
  // with a backslash.
  const std::vector<Case> cases = {
      {"zh", MsgTaskSucceeded, {"备份"}, "任务完成", "任务「备份」执行成功", "success"},
      {"en", MsgTaskSucceeded, {"say \"hi\""}, "Task", R"(Task "say \"hi\"" completed successfully)", "success"},
      {"zh", MsgTaskFailed, {"t"}, "任务失败", "任务「t」执行失败", "error"},
      {"en", MsgScriptFailed, {"s"}, "Script", R"(Script "s" failed)", "error"},
      {"en", MsgTunnelRetrying, {"db"}, "Tunnel", R"(Tunnel "db" lost connection, retrying)", "info"},
      {"zh", MsgTunnelFailed, {"db"}, "隧道故障", "隧道「db」重试失败，已停止", "error"},
      {"fr", MsgAIDone, {}, "AI Assistant", "AI agent finished", "success"},
      {"zh", MsgAIError, {"x"}, "AI 助手", "AI 任务执行出错：x", "error"},
      {"en", MsgMCPApprovalRequest, {"ssh_exec", "ls"}, "MCP approval", "External AI requests ssh_exec: ls", "info"},
      {"zh", MsgMCPAutoApproved, {"a", "b"}, "MCP 自动放行", "已按默认同意执行 a：b", "info"},
      {"en", MsgAIAuthRequired, {}, "AI Assistant", "AI requests command approval — your confirmation is needed", "info"},
      {"zh", MsgAIInputRequired, {}, "AI 协助需要输入", "AI 需要你提供信息才能继续", "info"},
      {"zh", 42, {}, "QEL", "", "info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language + " " + std::to_string(c.kind));
    auto [title, body] = Render(c.language, c.kind, c.args);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(LevelOf(c.kind), c.level);
  }
}

TEST(NotifyRender, LongBodiesAreCutAt200Characters) {
  std::string error;
  // The prefix is 10 characters and the argument 250, 260 in all; the body keeps the first 200
  // characters (prefix plus 190) and adds an ellipsis, so the cut counts characters, not the three
  // UTF-8 bytes each of these takes.
  for (int i = 0; i < 250; ++i) error += "错";
  auto [title, body] = Render("zh", MsgAIError, {error});
  std::string want = "AI 任务执行出错：";
  for (int i = 0; i < 190; ++i) want += "错";
  EXPECT_EQ(body, want + "…");
  // Kinds without a cut keep their whole text, here a long task name.
  std::string name(300, 'n');
  EXPECT_EQ(Render("zh", MsgTaskFailed, {name}).second, "任务「" + name + "」执行失败");
  // Exactly 200 characters stay whole.
  std::string exact(200 - std::string("AI agent error: ").size(), 'x');
  EXPECT_EQ(Render("en", MsgAIError, {exact}).second, "AI agent error: " + exact);
}

TEST_F(NotifyTest, RecordsGetIncreasingIdsAndNewestFirstHistory) {
  // History holds the newest 200, so ids 205 down to 6 remain; Clear empties it but the counter
  // goes on, giving 206 next, while the emit callback has seen all 206.
  for (int i = 0; i < 205; ++i) manager_.Notify(CategoryTask, "", MsgTaskSucceeded, {"t"});
  auto history = manager_.History();
  ASSERT_EQ(history.size(), 200u);
  EXPECT_EQ(history.front().id, 205);
  EXPECT_EQ(history.back().id, 6);
  manager_.Clear();
  EXPECT_TRUE(manager_.History().empty());
  manager_.Notify(CategoryTask, "", MsgTaskSucceeded, {"t"});
  EXPECT_EQ(manager_.History().front().id, 206);
  EXPECT_EQ(emitted_.size(), 206u);
  // rfind from position 0 returning 0 means the compact JSON starts with this text; the time text
  // after it is not compared.
  EXPECT_EQ(utils::ToGoJSON(ToJson(emitted_.back()), utils::JsonStyle::kCompact).rfind(
                R"({"id":206,"category":"task","title":"Task","body":"Task \"t\" completed successfully","level":"success","time":")", 0),
            0u);
}

TEST_F(NotifyTest, RepeatedTunnelKeysAreMutedForAMinute) {
  // At 0 s the key is recorded, at 30 s the repeat is neither recorded nor emitted, and at 61 s,
  // past the minute, it is recorded again.
  manager_.Notify(CategoryTunnel, "tunnel:1:error", MsgTunnelFailed, {"db"});
  clock_.Advance(30s);
  manager_.Notify(CategoryTunnel, "tunnel:1:error", MsgTunnelFailed, {"db"});
  EXPECT_EQ(manager_.History().size(), 1u);
  EXPECT_EQ(emitted_.size(), 1u);
  clock_.Advance(31s);
  manager_.Notify(CategoryTunnel, "tunnel:1:error", MsgTunnelFailed, {"db"});
  EXPECT_EQ(manager_.History().size(), 2u);
  // Other keys, empty keys and other categories are never muted.
  manager_.Notify(CategoryTunnel, "tunnel:2:error", MsgTunnelFailed, {"db"});
  manager_.Notify(CategoryTunnel, "", MsgTunnelFailed, {"db"});
  manager_.Notify(CategoryTunnel, "", MsgTunnelFailed, {"db"});
  manager_.Notify(CategoryTask, "same", MsgTaskFailed, {"t"});
  manager_.Notify(CategoryTask, "same", MsgTaskFailed, {"t"});
  // Two tunnel records so far plus the five below, none of them muted, make 7.
  EXPECT_EQ(manager_.History().size(), 7u);
}

TEST_F(NotifyTest, ToastRules) {
  // Hidden window: a toast, with the application name and icon.
  SetAppName("QEL");
  manager_.SetIconPath("/tmp/appicon.png");
  manager_.Notify(CategoryTask, "", MsgTaskFailed, {"a"});
  // Within 2 s of the last toast: recorded and emitted, no toast.
  clock_.Advance(1500ms);
  manager_.Notify(CategoryTask, "", MsgTaskFailed, {"b"});
  // Another 600 ms puts the clock 2.1 s after the first toast, so the critical notification below
  // falls outside the 2 s gap.
  clock_.Advance(600ms);
  // Visible window: no toast for ordinary notifications, but critical ones show.
  visible_ = true;
  manager_.Notify(CategoryTask, "", MsgTaskFailed, {"c"});
  manager_.NotifyCritical(CategoryMCP, "", MsgMCPApprovalRequest, {"tool", "detail"});
  // Of the four notifications only a and the critical one produced toasts; all four were emitted.
  auto toasts = Toasts();
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0].app_name, "QEL");
  EXPECT_EQ(toasts[0].title, "Task");
  EXPECT_EQ(toasts[0].body, R"(Task "a" failed)");
  EXPECT_EQ(toasts[0].icon_path, "/tmp/appicon.png");
  EXPECT_EQ(toasts[1].title, "MCP approval");
  EXPECT_EQ(emitted_.size(), 4u);
}

TEST_F(NotifyTest, SwitchesSilenceToastsButNotRecords) {
  Settings no_tunnel;
  no_tunnel.tunnel = false;
  // Default settings use English; with tunnel toasts off the retry below is recorded only.
  manager_.Update(no_tunnel, "");
  EXPECT_EQ(manager_.language(), "en");  // an empty language keeps the old one
  manager_.Notify(CategoryTunnel, "", MsgTunnelRetrying, {"x"});
  clock_.Advance(3s);
  Settings master_off;
  master_off.enabled = false;
  // With the master switch off even a critical notification gets no toast, and the new language
  // applies to records made afterwards.
  manager_.Update(master_off, "zh");
  manager_.NotifyCritical(CategoryMCP, "", MsgMCPApprovalRequest, {"a", "b"});
  clock_.Advance(3s);
  // A category the settings do not know is never enabled, as the last check confirms for default
  // Settings.
  manager_.Notify("unknown", "", MsgTaskFailed, {"x"});
  EXPECT_TRUE(Toasts().empty());
  ASSERT_EQ(manager_.History().size(), 3u);
  // History is newest first, so index 1 is the critical MCP record, rendered in Chinese.
  EXPECT_EQ(manager_.History()[1].title, "MCP 授权请求");
  EXPECT_FALSE(Settings{}.EnabledFor("unknown"));
}

TEST_F(NotifyTest, AFailedToastIsReportedAndChangesNothingElse) {
  // The failure text is printed to standard output with a [notify] prefix when the worker sends
  // the toast, so stdout is captured around the flush.
  manager_.SetToastFn([](const Toast&) -> Result<void> { return Fail("no session bus"); });
  ::testing::internal::CaptureStdout();
  manager_.Notify(CategoryTask, "", MsgTaskFailed, {"a"});
  manager_.FlushToastsForTesting();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[notify] failed to send notification: no session bus\n");
  EXPECT_EQ(manager_.History().size(), 1u);
  EXPECT_EQ(emitted_.size(), 1u);
}

}  // namespace
}  // namespace qel::notify
