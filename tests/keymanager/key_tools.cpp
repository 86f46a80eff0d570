/*
 * Gives tests a private scratch folder, made by mkdtemp when constructed and removed with all its
 * contents on destruction, and runs shell commands inside it. Run captures standard output through
 * popen and flags a non-zero exit, Status only reports the exit code, and Write and Read move
 * bytes unchanged.
 */
#include "keymanager/key_tools.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace qel::keymanager::testing {

KeyTools::KeyTools() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-keytools-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the created name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  dir_ = pattern;
}

KeyTools::~KeyTools() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string KeyTools::Run(const std::string& command) const {
  // The parentheses run the whole command, pipes and all, after the cd and only if the cd
  // succeeded.
  std::string full = "cd '" + dir_.string() + "' && ( " + command + " )";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return "";
  }
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "command failed: " << command;
  return out;
}

int KeyTools::Status(const std::string& command) const {
  std::string full = "cd '" + dir_.string() + "' && ( " + command + " ) >/dev/null 2>&1";
  int status = std::system(full.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path KeyTools::Write(const std::string& name, const std::string& content) const {
  auto path = dir_ / name;
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // mode changes.
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), 0600);
  return path;
}

std::string KeyTools::Read(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qel::keymanager::testing
