// Terminal sessions against the harness sshd.
#include "sshmanager/terminal_session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sshmanager/remote_command.h"
#include "sshmanager/terminal_clients.h"
#include "ssh_store_fixture.h"
#include "utils/utf8.h"

namespace qel::sshmanager {
namespace {

using namespace std::chrono_literals;

// What a session sent to its handlers, in order.
class Recorder {
 public:
  // Fails the test on any output after the close event, and records each call's id and text; all_
  // holds the texts joined for WaitFor.
  OutputHandler Output() {
    return [this](const std::string& id, std::string_view text) {
      std::lock_guard lock(mu_);
      EXPECT_FALSE(closed_) << "output after the close event";
      ids_.push_back(id);
      texts_.emplace_back(text);
      all_ += text;
      cv_.notify_all();
    };
  }
  CloseCallback Close() {
    return [this](const std::string& id) {
      std::lock_guard lock(mu_);
      ids_.push_back(id);
      closed_ = true;
      cv_.notify_all();
    };
  }

  // Waits until the output so far contains `text`.
  bool WaitFor(const std::string& text, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return all_.find(text) != std::string::npos; });
  }
  bool WaitClosed(std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return closed_; });
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }
  std::vector<std::string> Ids() {
    std::lock_guard lock(mu_);
    return ids_;
  }
  std::string All() {
    std::lock_guard lock(mu_);
    return all_;
  }

 private:
  // mu_ guards every field below; cv_ wakes WaitFor and WaitClosed on each output or close.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
  std::vector<std::string> ids_;
  std::string all_;
  bool closed_ = false;
};

class TerminalSessionTest : public testing::HarnessStoreFixture {
 protected:
  // Sessions end before their recorders.
  void TearDown() override { CloseAllTerminalSessions(); }

  // Recorders live behind unique_ptr, so the returned reference stays valid when recorders_ grows.
  Recorder& NewRecorder() { return *recorders_.emplace_back(std::make_unique<Recorder>()); }

  std::string Open(Recorder& recorder, int64_t columns = 80, int64_t rows = 24) {
    // The harness connection is added on the first Open and reused by later sessions in the same
    // test.
    if (connection_ == 0) connection_ = AddHarnessConnection("QEL_SSH");
    auto id = OpenTerminalSession(*manager_, connection_, columns, rows, recorder.Output(), recorder.Close());
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : "";
  }

  // Types a command line; the marker is computed by the shell, so the echo of the
  // typed text never matches what the test waits for.
  void Run(const std::string& id, const std::string& command) {
    // "\r" acts as the Enter key.
    auto written = WriteToTerminal(id, command + "\r");
    ASSERT_TRUE(written) << written.error().message();
  }

  int64_t connection_ = 0;
  std::vector<std::unique_ptr<Recorder>> recorders_;
};

TEST_F(TerminalSessionTest, EchoesTypedCommandsAndKeepsRecentOutput) {
  Recorder& out = NewRecorder();
  const std::string id = Open(out);
  // 36 characters is the length of a UUID in text form.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(GetTerminalConnectionID(id), connection_);
  Run(id, "echo qel-$((6*7))-ok");
  ASSERT_TRUE(out.WaitFor("qel-42-ok")) << out.All();

  // A line that arrived in two batches takes two entries, so look at them joined.
  std::string ring;
  for (const auto& line : GetTerminalRecentOutput(id, 300)) ring += line;
  EXPECT_NE(ring.find("qel-42-ok\r"), std::string::npos) << ring;

  // The tracked command is trimmed the same way CommandHistory trims.
  TrackTerminalCommand(id, "  echo tracked  ");
  EXPECT_EQ(FindTerminalCommandAtLine(id, -1), "echo tracked");

  // The probe runs on its own channel shortly after opening.
  std::string info;
  // Polls up to 200 times at 50 ms, about 10 seconds in all.
  for (int i = 0; i < 200 && info.empty(); ++i) {
    info = GetTerminalSystemInfo(id);
    if (info.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(info.starts_with("OS: ")) << info;
  EXPECT_NE(info.find("\nCPU: "), std::string::npos) << info;
  EXPECT_NE(info.find("\nMem: "), std::string::npos) << info;
  EXPECT_NE(info.find("\nDisk: "), std::string::npos) << info;
  // The summary is bounded by SummariseSystemProbe's 350-byte limit.
  EXPECT_LE(info.size(), 350u);
}

TEST_F(TerminalSessionTest, OpensWithUsableSizesAndFollowsResizes) {
  struct Case {
    int64_t columns, rows;
    const char* want;
  };
  // 19x4 falls back to 80 columns by 24 rows, while 20x5 and 132x40 are kept as asked.
  const Case cases[] = {{19, 4, "rows=24 cols=80"}, {20, 5, "rows=5 cols=20"}, {132, 40, "rows=40 cols=132"}};
  for (const auto& c : cases) {
    Recorder& out = NewRecorder();
    const std::string id = Open(out, c.columns, c.rows);
    // sed turns stty's "rows cols" into labelled text, which the echoed command line does not
    // contain.
    Run(id, "stty size | sed 's/\\(.*\\) \\(.*\\)/rows=\\1 cols=\\2/'");
    EXPECT_TRUE(out.WaitFor(c.want)) << c.columns << "x" << c.rows << ": " << out.All();
    CloseTerminalSession(id);
  }

  Recorder& out = NewRecorder();
  const std::string id = Open(out);
  // Resizing has no lower limits.
  ASSERT_TRUE(ResizeTerminal(id, 10, 7));
  Run(id, "stty size | sed 's/\\(.*\\) \\(.*\\)/rows=\\1 cols=\\2/'");
  EXPECT_TRUE(out.WaitFor("rows=7 cols=10")) << out.All();
  // A negative size is refused, and the message names the size asked for.
  auto bad = ResizeTerminal(id, -1, 24);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid terminal size -1x24");
}

TEST_F(TerminalSessionTest, ShellExitSendsCloseTextThenCloseEventAndUnregisters) {
  Recorder& out = NewRecorder();
  const std::string id = Open(out);
  // exit ends the shell, so the session closes without the test calling CloseTerminalSession.
  Run(id, "printf 'abc\\n'; exit");
  ASSERT_TRUE(out.WaitClosed()) << out.All();
  auto texts = out.Texts();
  ASSERT_FALSE(texts.empty());
  // The close text is the last output, and it comes before the close event; every handler call
  // carries this session's id.
  EXPECT_EQ(texts.back(), kTerminalCloseText);
  EXPECT_NE(out.All().find("abc\r\n"), std::string::npos);
  for (const auto& sent : out.Ids()) EXPECT_EQ(sent, id);

  // The consumer closes the session itself once the output ended.
  for (int i = 0; i < 200 && GetTerminalConnectionID(id); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(GetTerminalConnectionID(id));
  // Once unregistered, queries give empty results and writes fail as if the id were unknown.
  EXPECT_TRUE(GetTerminalRecentOutput(id, 10).empty());
  auto write = WriteToTerminal(id, "ls\r");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(), "terminal session not found: " + id);
  CloseTerminalSession(id);  // nothing left to do
}

TEST_F(TerminalSessionTest, ClosingFromThePageStillSendsCloseTextAndEventOnce) {
  Recorder& out = NewRecorder();
  const std::string id = Open(out);
  Run(id, "echo ready-$((1+1))");
  ASSERT_TRUE(out.WaitFor("ready-2"));
  CloseTerminalSession(id);
  // CloseTerminalSession returns after the close path has run.
  auto texts = out.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), kTerminalCloseText);
  // Zero wait: the close event must already have arrived.
  EXPECT_TRUE(out.WaitClosed(0s));
  CloseTerminalSession(id);
  EXPECT_EQ(texts.size(), out.Texts().size()) << "a second close sends nothing";
  auto write = WriteToTerminal(id, "x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(), "terminal session not found: " + id);
  // No client stays registered for the connection after the close.
  EXPECT_EQ(ActiveTerminalClient(connection_), nullptr);
}

TEST_F(TerminalSessionTest, MultiByteOutputArrivesAsWholeCharacters) {
  Recorder& out = NewRecorder();
  const std::string id = Open(out);
  // 60 KB of three-byte characters without a line feed: reads and batches are cut
  // at arbitrary byte positions by the server, the channel and the threshold.
  Run(id, "awk 'BEGIN{for(i=0;i<5000;i++) printf \"中文字符\"; printf \"\\nend-%d\\n\", 6*7}'");
  ASSERT_TRUE(out.WaitFor("end-42")) << out.All().size();
  const auto texts = out.Texts();
  // Each event must be valid UTF-8 on its own: ToValidUTF8 returns it unchanged.
  for (const auto& text : texts) ASSERT_EQ(utils::ToValidUTF8(text), text) << "an event cut a character";
  std::string run;
  for (int i = 0; i < 5000; ++i) run += "中文字符";
  EXPECT_NE(out.All().find(run), std::string::npos);
  // More than one event shows the output was split, yet no split cut a character.
  EXPECT_GT(texts.size(), 1u);
}

TEST_F(TerminalSessionTest, RemoteCommandsBorrowAnOpenSessionsClient) {
  Recorder& out = NewRecorder();
  const std::string id = Open(out);
  // The source port of the SSH connection tells which client a command ran on.
  Run(id, "echo \"port=$(echo $SSH_CONNECTION | cut -d' ' -f2)=\"");
  // The echoed command line has `="` before its line end, so only the output line matches "=\r\n".
  ASSERT_TRUE(out.WaitFor("=\r\n"));
  const std::string all = out.All();
  // rfind takes the output line, which comes after the echoed command that also contains "port=".
  const size_t at = all.rfind("port=");
  ASSERT_NE(at, std::string::npos);
  const std::string terminal_port = all.substr(at + 5, all.find('=', at + 5) - at - 5);
  ASSERT_NE(ActiveTerminalClient(connection_), nullptr);

  // The borrowed run reports the terminal's own source port, so it ran on the terminal's client;
  // RunCommand reports another port.
  auto borrowed = RunCommandReusingSession(*manager_, connection_, "echo $SSH_CONNECTION | cut -d' ' -f2");
  ASSERT_TRUE(borrowed) << borrowed.error().message();
  EXPECT_EQ(borrowed->Stdout, terminal_port + "\n");
  auto fresh = RunCommand(*manager_, connection_, "echo $SSH_CONNECTION | cut -d' ' -f2");
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_NE(fresh->Stdout, terminal_port + "\n");

  // The terminal is unaffected by the borrowed run.
  Run(id, "echo still-$((2*3))");
  EXPECT_TRUE(out.WaitFor("still-6"));
}

TEST_F(TerminalSessionTest, OpenFailuresReturnTheirTextsAndRegisterNothing) {
  Recorder& out = NewRecorder();
  // Id 999 was never created; the store's own message is wrapped after "connection not found: ".
  auto missing = OpenTerminalSession(*manager_, 999, 80, 24, out.Output(), out.Close());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "connection not found: SSH connection not found");

  const int64_t wrong = AddConnection(env().Value("QEL_SSH_HOST"), env().Port("QEL_SSH_PORT"),
                                      env().Value("QEL_SSH_USER"), "password", "not-the-password");
  auto denied = OpenTerminalSession(*manager_, wrong, 80, 24, out.Output(), out.Close());
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().message().starts_with("ERR_AUTH_FAILED: ")) << denied.error().message();
  EXPECT_EQ(ActiveTerminalClient(wrong), nullptr);
  // A failed open sends nothing to either handler and registers no client.
  EXPECT_TRUE(out.Texts().empty());
}

TEST_F(TerminalSessionTest, UnknownSessionsGiveEmptyResults) {
  // A well-formed id that was never opened: queries give empty results, tracking does nothing and
  // resizing fails.
  const std::string id = "00000000-0000-4000-8000-000000000000";
  EXPECT_FALSE(GetTerminalConnectionID(id));
  EXPECT_EQ(GetTerminalSystemInfo(id), "");
  EXPECT_TRUE(GetTerminalRecentOutput(id, 5).empty());
  TrackTerminalCommand(id, "ls");
  EXPECT_EQ(FindTerminalCommandAtLine(id, -1), "");
  auto resize = ResizeTerminal(id, 80, 24);
  ASSERT_FALSE(resize);
  EXPECT_EQ(resize.error().message(), "terminal session not found: " + id);
}

}  // namespace
}  // namespace qel::sshmanager
