/*
 * Gives each fixture a private temporary folder and points LOCALAPPDATA at it until destruction,
 * so code that finds its data folder through that variable works inside it. Files are read and
 * written relative to the "qel" subfolder.
 */
#include "testsupport/temp_app_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qel::testing {

TempAppDir::TempAppDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the buffer must be writable. A failure throws and
  // aborts the fixture.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  // The earlier value is kept so the destructor can restore it, or unset the variable if there was
  // none.
  if (const char* v = std::getenv("LOCALAPPDATA")) saved_env_ = v;
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
}

TempAppDir::~TempAppDir() {
  if (saved_env_) ::setenv("LOCALAPPDATA", saved_env_->c_str(), 1);
  else ::unsetenv("LOCALAPPDATA");
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

void TempAppDir::WriteFile(const std::string& relative, const std::string& content) const {
  auto path = app_dir() / relative;
  std::filesystem::create_directories(path.parent_path());
  // Binary and trunc write the bytes exactly, so an empty content yields a zero-byte file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempAppDir::ReadFile(const std::string& relative) const {
  // Read in binary, so the comparisons see the file's exact bytes.
  std::ifstream in(app_dir() / relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qel::testing
