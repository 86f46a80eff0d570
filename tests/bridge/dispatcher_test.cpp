/*
 * Tests Dispatcher, which binds method names to typed callables, decodes a JSON argument array
 * into their parameter types and answers with {"result":...} or {"error":...}. SetUp binds every
 * method before MarkReady, since calls arriving earlier are refused. Bad calls must be rejected
 * before the callable runs, which runs_ counts. Another test binds a method that only completes
 * when eight calls are inside it at once, proving calls are not serialised.
 */
#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qel::bridge {
namespace {

using utils::Json;

struct Point {
  int64_t x = 0;
  int64_t y = 0;
};
// Point supplies FromJson and ToJson so bindings can take and return it; unknown keys are ignored.
Result<void> FromJson(const Json& j, Point& p) {
  utils::ObjectReader r(j, "main.Point", utils::UnknownKeys::kIgnore);
  r.Field("x", p.x).Field("y", p.y);
  return r.Finish();
}
Json ToJson(const Point& p) { return Json{{"x", p.x}, {"y", p.y}}; }

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.Bind("Describe", [this](const std::string& name, int64_t count, bool flag) {
      ++runs_;
      return name + ":" + std::to_string(count) + ":" + (flag ? "yes" : "no");
    });
    d_.Bind("Move", [](const Point& p, std::vector<int64_t> by) {
      Point out = p;
      for (int64_t step : by) out.x += step;
      return out;
    });
    d_.Bind("Nothing", [] {});
    // A failing Result is passed to the page verbatim, without the "App." prefix that
    // dispatcher-made errors carry.
    d_.Bind("Refuse", [](const std::string& why) -> Result<void> { return Fail("refused: " + why); });
    d_.Bind("Half", [](int64_t n) -> Result<int64_t> {
      if (n % 2 != 0) return Fail("odd");
      return n / 2;
    });
    d_.Bind("Empty", [] { return std::vector<std::string>{}; });
    // The exception is caught and answered as "App.Throws: internal error: boom".
    d_.Bind("Throws", []() -> std::string { throw std::runtime_error("boom"); });
    d_.MarkReady();
  }

  // CallWithText parses the argument text itself, so invalid JSON becomes an error reply instead
  // of an exception.
  Json Call(const std::string& method, const std::string& args) {
    return d_.CallWithText(method, args).body;
  }

  Dispatcher d_;
  std::atomic<int> runs_{0};
};

TEST_F(DispatcherTest, DecodesTypedArgumentsAndEncodesResults) {
  EXPECT_EQ(Call("Describe", R"(["disk", 3, true])"), Json::parse(R"({"result":"disk:3:yes"})"));
  // "Y" filled y, so field names match regardless of case; x is 1 + 10 + 5 = 16.
  EXPECT_EQ(Call("Move", R"([{"x": 1, "Y": 2}, [10, 5]])"), Json::parse(R"({"result":{"x":16,"y":2}})"));
  EXPECT_EQ(Call("Nothing", "[]"), Json::parse(R"({"result":null})"));
  EXPECT_EQ(Call("Half", "[8]"), Json::parse(R"({"result":4})"));
  EXPECT_EQ(Call("Empty", "[]"), Json::parse(R"({"result":[]})"));
}

TEST_F(DispatcherTest, NullArgumentsTakeTheZeroValue) {
  // Each null decodes to the type's zero value: empty string, 0 and false.
  EXPECT_EQ(Call("Describe", "[null, null, null]"), Json::parse(R"({"result":":0:no"})"));
}

TEST_F(DispatcherTest, ErrorsOfTheBindingReachThePageAsTheyStand) {
  EXPECT_EQ(Call("Refuse", R"(["no"])"), Json::parse(R"({"error":"refused: no"})"));
  EXPECT_EQ(Call("Half", "[3]"), Json::parse(R"({"error":"odd"})"));
}

TEST_F(DispatcherTest, BadCallsAreClearErrorsAndRunNothing) {
  struct Case {
    std::string method;
    std::string args;
    std::string error;
  };
  // Argument positions are counted from 1, a fraction is refused for an integer, and an unknown
  // method gets its own message without the "App." prefix.
  const std::vector<Case> cases = {
      {"Describe", "[]", "App.Describe: expects 3 arguments, got 0"},
      {"Describe", R"(["a", 1])", "App.Describe: expects 3 arguments, got 2"},
      {"Describe", R"(["a", 1, true, 4])", "App.Describe: expects 3 arguments, got 4"},
      {"Half", "[]", "App.Half: expects 1 argument, got 0"},
      {"Describe", R"([5, 1, true])",
       "App.Describe: argument 1: cannot unmarshal number into Go value of type string"},
      {"Describe", R"(["a", "1", true])",
       "App.Describe: argument 2: cannot unmarshal string into Go value of type int"},
      {"Describe", R"(["a", 1.5, true])",
       "App.Describe: argument 2: cannot unmarshal number 1.5 into Go value of type int"},
      {"Describe", R"(["a", 1, "yes"])",
       "App.Describe: argument 3: cannot unmarshal string into Go value of type bool"},
      {"Describe", R"({"name": "a"})", "App.Describe: arguments must be a JSON array"},
      {"Describe", R"("a")", "App.Describe: arguments must be a JSON array"},
      {"Nope", "[]", "unknown method main.App.Nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.args);
    Json reply = Call(c.method, c.args);
    ASSERT_TRUE(reply.contains("error")) << reply.dump();
    EXPECT_EQ(reply["error"], c.error);
  }
  // Truncated JSON; the parser's own text follows the prefix, so only the prefix is compared.
  Json broken = Call("Describe", R"(["a", 1,)");
  ASSERT_TRUE(broken.contains("error"));
  // rfind with position 0 returns 0 only when the string starts with the prefix.
  EXPECT_EQ(broken["error"].get<std::string>().rfind("App.Describe: arguments are not valid JSON: ", 0), 0u);
  // Zero runs proves argument checks happen before the callable.
  EXPECT_EQ(runs_.load(), 0);
}

TEST_F(DispatcherTest, LibraryExceptionsBecomeErrorAnswers) {
  EXPECT_EQ(Call("Throws", "[]"), Json::parse(R"({"error":"App.Throws: internal error: boom"})"));
}

TEST(DispatcherStartup, RefusesCallsUntilReady) {
  Dispatcher d;
  int runs = 0;
  d.Bind("Greet", [&](const std::string& name) {
    ++runs;
    return "hi " + name;
  });
  // Call takes an already parsed array.
  Reply early = d.Call("Greet", Json::array({"x"}));
  EXPECT_FALSE(early.ok());
  EXPECT_EQ(early.body["error"], "the application is still starting, try again in a moment");
  EXPECT_EQ(runs, 0);
  d.MarkReady();
  EXPECT_EQ(d.Call("Greet", Json::array({"x"})).body["result"], "hi x");
  EXPECT_EQ(runs, 1);
}

// Calls must run side by side: a binding that waits for user input (a dialog)
// or a long query must not hold up every other call of the page.
TEST(DispatcherConcurrency, CallsRunAtTheSameTime) {
  constexpr int kCalls = 8;
  Dispatcher d;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  d.Bind("Rendezvous", [&]() -> Result<int64_t> {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    // Only completes when every call is inside at once; a serialising dispatcher
    // would leave the first call waiting alone.
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside == kCalls; })) {
      return Fail("calls did not overlap");
    }
    return inside;
  });
  d.MarkReady();
  std::vector<Json> replies(kCalls);
  {
    // The jthreads join when this block ends, so every reply is written before it is checked.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCalls; ++i) {
      threads.emplace_back([&, i] { replies[i] = d.Call("Rendezvous", Json::array()).body; });
    }
  }
  // Each call sees all eight inside, so every reply is 8.
  for (const auto& r : replies) EXPECT_EQ(r, Json::parse(R"({"result":8})"));
}

}  // namespace
}  // namespace qel::bridge
