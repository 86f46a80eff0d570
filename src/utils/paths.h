// The per-user application directory and its standard folders.
//
// Nothing is cached: every call reads the environment again and creates what is
// missing, so a folder removed while the program runs comes back on the next call.
// Safe to call from any thread.
#pragma once

#include <filesystem>

#include "utils/error.h"

namespace qel::utils {

// The application directory: $LOCALAPPDATA/qel when LOCALAPPDATA is set and not
// empty, else $XDG_DATA_HOME/qel, else ~/.local/share/qel. Created with its
// parents when missing; the directory itself is private to the user (0700).
Result<std::filesystem::path> GetConfigDir();

// The path GetConfigDir gives, without creating anything: for hot paths that
// only look for a file already there (the secret key on every Encrypt).
Result<std::filesystem::path> ConfigDirPath();

// "log" inside the application directory: app.log and the audit logs.
Result<std::filesystem::path> GetLogDir();

// "config" inside the application directory: the record stores.
Result<std::filesystem::path> GetDataDir();

// "aiassist" inside the application directory: the assistant's files.
Result<std::filesystem::path> GetAIAssistDir();

// "scripts" inside the application directory: one file per stored script.
Result<std::filesystem::path> GetScriptsDir();

// Creates `dir` and missing parents with `mode` (before umask); an existing
// directory is no error.
Result<void> MakeDirs(const std::filesystem::path& dir, unsigned mode);

}  // namespace qel::utils
