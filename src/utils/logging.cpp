/*
 * Formats timestamped log lines and writes each one to the sink of the process-wide Logger:
 * standard error, an appended log file optionally mirrored to standard output, or nowhere.
 * InitLogging opens app.log under the log directory and mirrors it to standard output unless
 * SetCLIMode ran first. Each line is built outside the mutex and written under it, so lines from
 * different threads of this process do not interleave.
 */
#include "utils/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "utils/paths.h"

namespace qel::utils {
namespace {

std::atomic<bool> g_cli_mode{false};

// write may accept only part of the data, so the loop goes on with the rest and retries
// interrupted calls.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a broken sink loses the line; logging never fails the caller
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string LogPrefix(std::string_view file, int line) {
  // Keeps only the base name of the path, so "src/utils/logging.cpp" becomes "logging.cpp".
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0, hence the additions.
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}:{}: ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, file, line);
}

Logger::Logger() = default;

Logger::~Logger() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> Logger::OpenFile(const std::filesystem::path& path, Mirror mirror) {
  // With O_APPEND each write lands at the end of the file, O_CLOEXEC keeps the descriptor out of
  // child processes, and a created file is readable only by its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Error::FromErrno("open " + path.string(), errno));
  // The old descriptor is closed only after the new open succeeds, so a failed open leaves the
  // current sink in place.
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  sink_ = Sink::kFile;
  mirror_ = mirror;
  return {};
}

void Logger::Silence() {
  std::lock_guard lock(mu_);
  sink_ = Sink::kNone;
}

void Logger::Write(std::string_view file, int line, std::string_view message) {
  std::string text = LogPrefix(file, line);
  text += message;
  // Exactly one newline ends each line, whether or not the message brought its own.
  if (text.empty() || text.back() != '\n') text += '\n';
  std::lock_guard lock(mu_);
  switch (sink_) {
    case Sink::kNone:
      return;
    case Sink::kStderr:
      WriteAll(STDERR_FILENO, text);
      return;
    case Sink::kFile:
      WriteAll(fd_, text);
      if (mirror_ == Mirror::kStdout) WriteAll(STDOUT_FILENO, text);
      return;
  }
}

Logger& ProcessLog() {
  static Logger* logger = new Logger();  // never destroyed: threads may log during exit
  return *logger;
}

Result<void> InitLogging() {
  auto dir = GetLogDir();
  if (!dir) return Fail(Error::Wrap("failed to get log directory", dir.error()));
  QEL_TRY_WRAP(MakeDirs(*dir, 0755), "failed to create log directory");
  auto path = *dir / "app.log";
  // A later InitLogging still switches the sink to the file after SetCLIMode silenced it, only
  // without the standard output mirror.
  QEL_TRY_WRAP(ProcessLog().OpenFile(path, g_cli_mode ? Logger::Mirror::kNone : Logger::Mirror::kStdout),
               "failed to open log file");
  QEL_LOG("Logging initialized to file: {}", path.string());
  return {};
}

void SetCLIMode() {
  g_cli_mode = true;
  ProcessLog().Silence();
}

bool IsCLIMode() { return g_cli_mode; }

}  // namespace qel::utils
