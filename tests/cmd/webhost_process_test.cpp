// qel-webhost as a browser test sees it: the real program with its App, started
// on an empty application directory and driven over HTTP.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <thread>

#include "testsupport/temp_app_dir.h"
#include "utils/json.h"

namespace {

using qel::utils::Json;

class WebhostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(QEL_WEBHOST_BINARY, "qel-webhost", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    // Log lines may come first; the address line is the one to wait for.
    char line[4096];
    const std::string prefix = "QEL_WEBHOST_URL=http://127.0.0.1:";
    while (std::fgets(line, sizeof line, stdout_) != nullptr) {
      std::string text(line);
      if (text.rfind(prefix, 0) != 0) continue;
      size_t slash = text.find("/#t=", prefix.size());
      ASSERT_NE(slash, std::string::npos) << text;
      port_ = std::stoi(text.substr(prefix.size(), slash - prefix.size()));
      token_ = text.substr(slash + 4);
      while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r')) token_.pop_back();
      ASSERT_EQ(token_.size(), 64u) << text;
      break;
    }
    ASSERT_NE(port_, 0) << "qel-webhost printed no address";
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(20, 0);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    if (stdout_) fclose(stdout_);
  }

  Json Call(const std::string& method, const Json& args, bool with_token = true) {
    httplib::Headers headers;
    if (with_token) headers.emplace("X-QEL-Token", token_);
    auto res = client_->Post(("/rpc/main/App/" + method).c_str(), headers, args.dump(), "application/json");
    if (!res) return Json{{"transport", "no answer"}};
    Json body = Json::parse(res->body, nullptr, false);
    body["status"] = res->status;
    return body;
  }

  qel::testing::TempAppDir dir_;  // set before the fork, so the child uses it
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(WebhostProcess, BindingsNeedTheTokenAndReachTheStores) {
  Json refused = Call("CreateUser", {"ops", "root", "password", "pw12", "", "admin", ""}, false);
  EXPECT_EQ(refused["status"], 401);
  EXPECT_EQ(refused["error"], "unauthorized");
  EXPECT_EQ(Call("GetAllUsers", Json::array())["result"], Json::array());  // nothing ran

  auto foreign = client_->Post("/rpc/main/App/Greet", {{"X-QEL-Token", token_}, {"Origin", "http://evil.example"}},
                               R"(["x"])", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);

  EXPECT_EQ(Call("Greet", {"Web"})["result"], "Hello Web, It's show time!");
  Json created = Call("CreateUser", {"ops", "root", "password", "pw12", "", "admin", ""});
  ASSERT_TRUE(created.contains("result")) << created.dump();
  Json users = Call("GetAllUsers", Json::array());
  ASSERT_EQ(users["result"].size(), 1u);
  EXPECT_EQ(users["result"][0]["name"], "ops");
  EXPECT_EQ(Call("GetStatistics", Json::array())["result"]["users"], 1);
}

TEST_F(WebhostProcess, EventsReachTheEventStream) {
  std::string received;
  std::mutex mu;
  std::condition_variable cv;
  httplib::Client events("127.0.0.1", port_);
  events.set_read_timeout(20, 0);
  std::jthread reader([&] {
    events.Get("/events", {{"X-QEL-Token", token_}}, [&](const char* data, size_t len) {
      std::lock_guard lock(mu);
      received.append(data, len);
      cv.notify_all();
      return received.find("event: tunnel:status") == std::string::npos;
    });
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return received.find(": connected") != std::string::npos; }));
  }
  auto emit = client_->Post("/__test/emit", {{"X-QEL-Token", token_}},
                            R"({"name":"tunnel:status","payload":{"id":3,"status":"running"}})", "application/json");
  ASSERT_TRUE(emit);
  EXPECT_EQ(emit->status, 200);
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] {
    return received.find("event: tunnel:status\ndata: {\"id\":3,\"status\":\"running\"}\n\n") != std::string::npos;
  })) << received;
}

}  // namespace
