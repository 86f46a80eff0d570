/*
 * Checks the log line layout of timestamp, base file name, line and message, and that InitLogging
 * appends an initialization line on each call to a private log/app.log while messages logged
 * before it are dropped.
 */
#include "utils/logging.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>


#include "testsupport/temp_app_dir.h"

namespace qel::utils {
namespace {

TEST(Logging, LineFormatAndInitLine) {
  testing::TempAppDir tmp;
  Logger logger;
  auto path = tmp.root() / "x.log";
  ASSERT_TRUE(logger.OpenFile(path, Logger::Mirror::kNone));
  logger.Write("/src/tunnelmanager/tunnel_manager.cpp", 212, "[tunnel 3] started");
  logger.Write("a.cpp", 1, "already ends\n");
  std::ifstream in(path);
  std::string l1, l2;
  std::getline(in, l1);
  std::getline(in, l2);
  // "YYYY/MM/DD HH:MM:SS file:line: message"
  ASSERT_GE(l1.size(), 20u) << l1;
  std::string shape = l1.substr(0, 20);
  // Digits become '9' so the timestamp's shape is compared without depending on the clock.
  for (char& c : shape) c = std::isdigit(static_cast<unsigned char>(c)) ? '9' : c;
  EXPECT_EQ(shape, "9999/99/99 99:99:99 ") << l1;
  // Only the base name of the source path is written.
  EXPECT_EQ(l1.substr(20), "tunnel_manager.cpp:212: [tunnel 3] started");
  EXPECT_TRUE(l2.ends_with("a.cpp:1: already ends")) << l2;
  std::string rest;
  EXPECT_FALSE(std::getline(in, rest)) << "no blank line after a message ending in a line feed";
}

TEST(Logging, InitLoggingAppendsOncePerCallAndFileIsPrivate) {
  testing::TempAppDir tmp;
  SetCLIMode();  // keep test output clean; file-only from here
  QEL_LOG("dropped before init");
  // Called twice on purpose: each call must append its own initialization line, which the count
  // below expects to be 2.
  ASSERT_TRUE(InitLogging());
  ASSERT_TRUE(InitLogging());
  QEL_LOG("hello {}", 42);
  auto text = tmp.ReadFile("log/app.log");
  auto path = (tmp.app_dir() / "log" / "app.log").string();
  size_t count = 0;
  for (size_t pos = 0; (pos = text.find("Logging initialized to file: " + path, pos)) != std::string::npos; ++pos) ++count;
  EXPECT_EQ(count, 2u);
  EXPECT_NE(text.find("logging_test.cpp"), std::string::npos);
  EXPECT_NE(text.find("hello 42"), std::string::npos);
  EXPECT_EQ(text.find("dropped before init"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The log file's permission bits must be exactly 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace qel::utils
