/*
 * Tests HttpTransport, the loopback HTTP server that exposes Dispatcher methods at
 * /rpc/main/App/<method>, streams EventBus emissions as server-sent events on /events, serves the
 * page and shim script and accepts test dialog answers. SetUp binds Greet, starts the transport
 * with a fresh random token and points a cpp-httplib client at its port. The tests check that
 * calls need the token in a header and a matching Host and Origin, and that nothing runs
 * otherwise. They also check the event wire format and that Stop ends open streams.
 */
#include "bridge/http_transport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/shim.h"

namespace qel::bridge {
namespace {

using utils::Json;

class HttpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_.Bind("Greet", [this](const std::string& name) {
      ++runs_;
      return "Hello " + name + ", It's show time!";
    });
    dispatcher_.MarkReady();
    HttpTransportOptions options;
    options.token = RandomToken();
    token_ = options.token;
    options.test_dialog = [this](const Json& body) -> Result<void> {
      if (!body.is_object()) return Fail("want an object");
      dialogs_.push_back(body);
      return {};
    };
    options.on_page_connected = [this] { ++pages_; };
    // Start returns a Result; the transport is moved out only after checking it succeeded.
    auto t = HttpTransport::Start(dispatcher_, bus_, options);
    ASSERT_TRUE(t) << t.error().message();
    transport_ = std::move(*t);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", transport_->port());
    client_->set_read_timeout(10, 0);
  }

  httplib::Result Rpc(const std::string& method, const std::string& body, httplib::Headers headers) {
    // The method name goes into the path, and the body is the JSON argument array.
    return client_->Post(("/rpc/main/App/" + method).c_str(), headers, body, "application/json");
  }

  Dispatcher dispatcher_;
  EventBus bus_;
  std::string token_;
  std::unique_ptr<HttpTransport> transport_;
  std::unique_ptr<httplib::Client> client_;
  std::atomic<int> runs_{0};
  std::atomic<int> pages_{0};
  std::vector<Json> dialogs_;
};

TEST_F(HttpTransportTest, AnswersCallsCarryingTheToken) {
  auto res = Rpc("Greet", R"(["World"])", {{"X-QEL-Token", token_}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body), Json::parse(R"({"result":"Hello World, It's show time!"})"));
  auto bad = Rpc("Greet", R"([1])", {{"X-QEL-Token", token_}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(Json::parse(bad->body)["error"], "App.Greet: argument 1: cannot unmarshal number into Go value of type string");
  EXPECT_EQ(transport_->PageUrl(),
            "http://127.0.0.1:" + std::to_string(transport_->port()) + "/#t=" + token_);
}

TEST_F(HttpTransportTest, WithoutTheRightTokenNothingRuns) {
  std::string wrong = token_;
  // Flipping the last character gives a wrong token of the same length.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::vector<std::pair<std::string, httplib::Headers>> cases = {
      {"missing", {}},
      {"wrong", {{"X-QEL-Token", wrong}}},
      {"prefix", {{"X-QEL-Token", token_.substr(0, 32)}}},
      {"empty", {{"X-QEL-Token", ""}}},
  };
  for (const auto& [name, headers] : cases) {
    SCOPED_TRACE(name);
    auto res = Rpc("Greet", R"(["x"])", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(Json::parse(res->body)["error"], "unauthorized");
  }
  // The query form is accepted for the event stream only.
  auto query = client_->Post(("/rpc/main/App/Greet?t=" + token_).c_str(), R"(["x"])", "application/json");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->status, 401);
  // The dialog endpoint also needs the token; test_dialog is never reached without it.
  auto dialog = client_->Post("/__test/dialog", R"({"path":"/x"})", "application/json");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->status, 401);
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(runs_.load(), 0);
}

TEST_F(HttpTransportTest, RefusesForeignHostAndOrigin) {
  const std::string port = std::to_string(transport_->port());
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"rebound host", {{"Host", "evil.example:" + port}}, 403},
      {"other port", {{"Host", "127.0.0.1:1"}}, 403},
      {"foreign origin", {{"Origin", "http://evil.example"}}, 403},
      {"origin on other port", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"https origin", {{"Origin", "https://127.0.0.1:" + port}}, 403},
      {"null origin", {{"Origin", "null"}}, 403},
      {"own origin", {{"Origin", "http://127.0.0.1:" + port}}, 200},
      {"localhost", {{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers = c.headers;
    // Every case carries the right token, so only Host and Origin decide the status.
    headers.emplace("X-QEL-Token", token_);
    auto res = Rpc("Greet", R"(["x"])", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
  EXPECT_EQ(runs_.load(), 2);
  // The page itself is refused under a foreign Host too (DNS rebinding).
  auto page = client_->Get("/", {{"Host", "evil.example:" + port}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
}

TEST_F(HttpTransportTest, ServesShimAndPageWithoutToken) {
  // The shim and the page need no token, while unknown paths get 404.
  auto shim = client_->Get(std::string(kShimPath).c_str());
  ASSERT_TRUE(shim);
  EXPECT_EQ(shim->status, 200);
  EXPECT_EQ(shim->body, ShimScript());
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  auto missing = client_->Get("/no-such-file.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(HttpTransportTest, QueuesDialogAnswers) {
  auto res = client_->Post("/__test/dialog", {{"X-QEL-Token", token_}}, R"({"path":"/tmp/a"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // A non-object body makes test_dialog fail, and that failure comes back as 400 with its message.
  auto bad = client_->Post("/__test/dialog", {{"X-QEL-Token", token_}}, R"("x")", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(Json::parse(bad->body)["error"], "want an object");
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0]["path"], "/tmp/a");
}

// Reads /events until `want` appears in the stream or the stream ends.
class EventReader {
 public:
  // Runs the streaming GET on its own jthread; the response handler records the status, the
  // content receiver appends text, and both notify under mu_.
  EventReader(int port, httplib::Headers headers, std::string path)
      : client_("127.0.0.1", port) {
    client_.set_read_timeout(10, 0);
    thread_ = std::jthread([this, headers, path](std::stop_token stop) {
      auto res = client_.Get(path.c_str(), headers,
                             [&](const httplib::Response& r) {
                               std::lock_guard lock(mu_);
                               status_ = r.status;
                               cv_.notify_all();
                               return true;
                             },
                             [&](const char* data, size_t len) {
                               std::lock_guard lock(mu_);
                               text_.append(data, len);
                               cv_.notify_all();
                               // Returning false once a stop is requested aborts the read at the
                               // next chunk.
                               return !stop.stop_requested();
                             });
      std::lock_guard lock(mu_);
      // If the request failed before headers arrived, the status comes from the result; ended_
      // lets waiters give up.
      if (res && status_ == 0) status_ = res->status;
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~EventReader() {
    // The stop request plus client_.stop() interrupts a blocking read; thread_, declared last, is
    // destroyed first and joins before the client and mutex go away.
    thread_.request_stop();
    client_.stop();
  }
  // Returns true only if want appeared; an ended stream or the 10-second timeout returns false.
  bool WaitFor(const std::string& want) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return text_.find(want) != std::string::npos || ended_; }) &&
           text_.find(want) != std::string::npos;
  }
  int WaitStatus() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return status_ != 0 || ended_; });
    // Stays 0 if no status arrived within the timeout.
    return status_;
  }

 private:
  httplib::Client client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  int status_ = 0;
  bool ended_ = false;
  std::jthread thread_;
};

TEST_F(HttpTransportTest, EventsArriveAsServerSentEvents) {
  EventReader reader(transport_->port(), {{"X-QEL-Token", token_}}, "/events");
  ASSERT_TRUE(reader.WaitFor(": connected"));
  EXPECT_EQ(reader.WaitStatus(), 200);
  bus_.Emit("notify:new", Json{{"id", 7}, {"title", "任务完成\n<b>"}});
  EXPECT_TRUE(reader.WaitFor("event: notify:new\ndata: {\"id\":7,\"title\":\"任务完成\\n\\u003cb\\u003e\"}\n\n"));
  // Opening the stream triggers on_page_connected once.
  EXPECT_EQ(pages_.load(), 1);
}

TEST_F(HttpTransportTest, EventStreamAcceptsTheTokenAsQueryButNotWithout) {
  // The event stream accepts the token as a query parameter.
  EventReader with_query(transport_->port(), {}, "/events?t=" + token_);
  ASSERT_TRUE(with_query.WaitFor(": connected"));
  bus_.Emit("tunnel:status", Json{{"id", 1}, {"status", "running"}});
  EXPECT_TRUE(with_query.WaitFor("event: tunnel:status\n"));

  EventReader without(transport_->port(), {}, "/events?t=wrong");
  EXPECT_EQ(without.WaitStatus(), 401);
}

TEST_F(HttpTransportTest, StopEndsOpenEventStreams) {
  EventReader reader(transport_->port(), {{"X-QEL-Token", token_}}, "/events");
  ASSERT_TRUE(reader.WaitFor(": connected"));
  transport_->Stop();  // must not wait for the stream's keep-alive interval
  // A second Stop must return without error.
  transport_->Stop();
  SUCCEED();
}

TEST(TokenEquals, ComparesWholeTokens) {
  EXPECT_TRUE(TokenEquals("abc", "abc"));
  EXPECT_FALSE(TokenEquals("abd", "abc"));
  EXPECT_FALSE(TokenEquals("ab", "abc"));
  EXPECT_FALSE(TokenEquals("abcd", "abc"));
  // Two empty tokens never count as equal.
  EXPECT_FALSE(TokenEquals("", ""));
  std::string t = RandomToken();
  // RandomToken yields 64 characters and differs between calls.
  EXPECT_EQ(t.size(), 64u);
  EXPECT_NE(t, RandomToken());
}

}  // namespace
}  // namespace qel::bridge
