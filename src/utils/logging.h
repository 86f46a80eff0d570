// The process-wide log.
//
// Lines look like "2026/12/14 14:03:07 tunnel_manager.cpp:212: message": local
// date and time, the base name and line of the source file, then the message. There
// are no levels; background work tags its lines ("[Scheduler] ...").
//
// Before the first InitLogging the log goes to standard error. InitLogging opens
// "app.log" in the log folder (append, 0600) and from then on every line goes to the
// file and, unless SetCLIMode was called, to standard output as well. Every line is
// written with a single write(2) on an O_APPEND descriptor, so lines from threads
// and from other processes on the same file never interleave.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "utils/error.h"

namespace qel::utils {

// One destination of log lines: a file descriptor it owns, optionally mirrored to
// standard output. Thread-safe.
class Logger {
 public:
  enum class Mirror { kNone, kStdout };

  // A logger that writes to standard error until given a file.
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens `path` for appending (created 0600) and makes it the sink.
  // On failure the previous sink stays.
  Result<void> OpenFile(const std::filesystem::path& path, Mirror mirror);

  // Drops every line until the next OpenFile.
  void Silence();

  // Writes one line with the standard prefix; a final newline is added when missing.
  void Write(std::string_view file, int line, std::string_view message);

 private:
  enum class Sink { kStderr, kFile, kNone };
  std::mutex mu_;
  Sink sink_ = Sink::kStderr;
  int fd_ = -1;
  Mirror mirror_ = Mirror::kNone;
};

// The process-wide logger used by QEL_LOG.
Logger& ProcessLog();

// Routes the process log to app.log (and standard output outside command-line mode)
// and logs "Logging initialized to file: <path>".
Result<void> InitLogging();

// Command-line mode: the log is silent until the next InitLogging, then file-only.
void SetCLIMode();
bool IsCLIMode();

// Formats the line prefix for `file`:`line` at the current local time.
std::string LogPrefix(std::string_view file, int line);

}  // namespace qel::utils

// QEL_LOG("[tunnel {}] started", id) — fmt-style formatting, checked at compile time.
#define QEL_LOG(...) ::qel::utils::ProcessLog().Write(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
