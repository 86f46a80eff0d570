// A fresh application directory per test: LOCALAPPDATA points into a new
// temporary folder for the fixture's lifetime and is restored afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qel::testing {

class TempAppDir {
 public:
  TempAppDir();
  ~TempAppDir();
  TempAppDir(const TempAppDir&) = delete;
  TempAppDir& operator=(const TempAppDir&) = delete;

  // The folder LOCALAPPDATA names; the application directory is root()/"qel".
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_dir() const { return root_ / "qel"; }
  std::filesystem::path config_dir() const { return root_ / "qel" / "config"; }

  // Writes `content` to app_dir()/relative, creating folders.
  void WriteFile(const std::string& relative, const std::string& content) const;
  std::string ReadFile(const std::string& relative) const;

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_env_;
};

}  // namespace qel::testing
