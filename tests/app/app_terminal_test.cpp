// The terminal bindings through the dispatcher, against the harness sshd.
#include "app/app_terminal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "sshmanager/ssh_store_fixture.h"
#include "sshmanager/terminal_session.h"

namespace qel::app {
namespace {

using namespace std::chrono_literals;
using utils::Json;

class TerminalBindingsTest : public sshmanager::testing::HarnessStoreFixture {
 protected:
  void SetUp() override {
    HarnessStoreFixture::SetUp();
    // If the base setup failed, the bindings are not registered and the test stops there.
    if (HasFatalFailure()) return;
    RegisterTerminalBindings(dispatcher_, {
        .connections = [this]() -> const sshmanager::SSHManager& { return *manager_; },
        .emit = [this](const std::string& name, const Json& payload) {
          std::lock_guard lock(mu_);
          events_.emplace_back(name, payload);
          cv_.notify_all();
        },
        .clear_todos = [this](const std::string& id) {
          std::lock_guard lock(mu_);
          cleared_.push_back(id);
        },
    });
    dispatcher_.MarkReady();
  }
  // Sessions are held outside the fixture, so they are closed here to keep one test's sessions
  // from reaching the next.
  void TearDown() override { sshmanager::CloseAllTerminalSessions(); }

  bool WaitForEvent(const std::function<bool(const std::string&, const Json&)>& match) {
    std::unique_lock lock(mu_);
    // Waits up to 20 s. Each wake rescans every recorded event, so match sees the same events more
    // than once.
    return cv_.wait_for(lock, 20s, [&] {
      for (const auto& [name, payload] : events_) {
        if (match(name, payload)) return true;
      }
      return false;
    });
  }

  bridge::Dispatcher dispatcher_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::string> cleared_;
};

TEST_F(TerminalBindingsTest, OutputAndCloseReachThePageAsEvents) {
  const int64_t connection = AddHarnessConnection("QEL_SSH");
  auto open = dispatcher_.Call("SSHTerminalOpen", Json::array({connection, 80, 24}));
  ASSERT_TRUE(open.ok()) << open.body.dump();
  const std::string id = open.body["result"].get<std::string>();
  const std::string output_event = "terminal:output:" + id;

  ASSERT_TRUE(dispatcher_.Call("SSHTerminalResize", Json::array({id, 100, 30})).ok());
  // stty size prints rows then columns, so after the resize the output shows "30 100". $((3*3))
  // puts done-9 only in the command's output, not in the echoed input.
  ASSERT_TRUE(dispatcher_.Call("SSHTerminalWrite", Json::array({id, "stty size; echo done-$((3*3))\r"})).ok());
  std::string all;
  ASSERT_TRUE(WaitForEvent([&](const std::string& name, const Json& payload) {
    if (name != output_event) return false;
    all += payload.get<std::string>();
    return all.find("30 100") != std::string::npos && all.find("done-9") != std::string::npos;
  }));
  ASSERT_TRUE(dispatcher_.Call("SSHTerminalTrackCommand", Json::array({id, " ls "})).ok());
  // The tracked command is stored without its surrounding spaces.
  EXPECT_EQ(sshmanager::FindTerminalCommandAtLine(id, -1), "ls");

  auto close = dispatcher_.Call("SSHTerminalClose", Json::array({id}));
  ASSERT_TRUE(close.ok()) << close.body.dump();
  std::lock_guard lock(mu_);
  // Closing ends with the close text sent as output, then a close event with a null payload.
  ASSERT_GE(events_.size(), 2u);
  const auto& last = events_.back();
  const auto& before = events_[events_.size() - 2];
  EXPECT_EQ(before.first, output_event);
  EXPECT_EQ(before.second, Json(std::string(sshmanager::kTerminalCloseText)));
  EXPECT_EQ(last.first, "terminal:close:" + id);
  EXPECT_TRUE(last.second.is_null());
  // Once by the close callback, once by the binding.
  EXPECT_EQ(cleared_, (std::vector<std::string>{id, id}));
}

TEST_F(TerminalBindingsTest, FailuresAreErrorAnswers) {
  struct Case {
    const char* method;
    Json args;
    std::string want;
  };
  const Case cases[] = {
      {"SSHTerminalOpen", Json::array({4242, 80, 24}), "connection not found: SSH connection not found"},
      {"SSHTerminalWrite", Json::array({"nope", "ls\r"}), "terminal session not found: nope"},
      {"SSHTerminalResize", Json::array({"nope", 80, 24}), "terminal session not found: nope"},
  };
  for (const auto& c : cases) {
    auto reply = dispatcher_.Call(c.method, c.args);
    ASSERT_FALSE(reply.ok()) << c.method;
    EXPECT_EQ(reply.body["error"], c.want) << c.method;
  }
  // Closing an unknown session still succeeds, while a string where a number belongs is refused.
  EXPECT_TRUE(dispatcher_.Call("SSHTerminalClose", Json::array({"nope"})).ok());
  EXPECT_FALSE(dispatcher_.Call("SSHTerminalOpen", Json::array({"one", 80, 24})).ok());
}

}  // namespace
}  // namespace qel::app
