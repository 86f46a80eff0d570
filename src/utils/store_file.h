// The file behind one record store, shared safely between processes.
//
// The desktop program, the command line and the console browser may all open the
// same store. Each keeps its records in memory and writes the whole file on every
// change. To never lose another process's records, a change runs under an
// exclusive lock on "<file>.lock" and, when the file changed since this process
// last read or wrote it, the store first reloads it and applies its change to the
// fresh records. A file that exists but cannot be parsed is never overwritten: the
// reload fails and so does the change.
//
// Not thread-safe on its own: the owning store calls it under its own mutex.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/logging.h"

namespace qel::utils {

// Why a store change failed; see StoreFile::Apply.
struct StoreChangeError {
  enum class Kind { kRefused, kWrite };
  Kind kind;
  Error error;

  // The error a store method returns for it: a refusal as it stands (the caller's
  // own words); a write failure as "<write_prefix>: <cause>", or as it stands when
  // the prefix is empty, after logging it to `log` (when given) as
  // "<log_text>: <cause>" under the caller's file and line.
  Error Reported(std::string_view write_prefix, Logger* log = nullptr, std::string_view log_text = {},
                 std::source_location where = std::source_location::current()) const;
};
using StoreChangeResult = std::expected<void, StoreChangeError>;

class StoreFile {
 public:
  // `mode` is the mode the file is written with (never world-writable).
  StoreFile(std::filesystem::path path, mode_t mode);

  const std::filesystem::path& path() const { return path_; }

  // Reads the file (nullopt when missing) under a shared lock and remembers which
  // version was read.
  Result<std::optional<std::string>> Load();

  // Gets the current content when it may be newer than what was last read.
  using Reload = std::function<Result<void>(const std::optional<std::string>& content)>;
  // Produces the whole new file content from the (reloaded) records.
  using Change = std::function<Result<std::string>()>;

  // Under the exclusive lock: reload when the file changed since it was last seen,
  // then write what `change` returns atomically. An error from either step
  // leaves the file untouched.
  Result<void> Update(const Reload& reload, const Change& change);

  // The usual shape of a store change, built on Update: `apply` edits the records
  // in memory (after `reload` when another process changed the file) and may
  // refuse; `serialize` renders them. A refusal writes nothing and is reported as
  // kRefused. A failed reload (the file cannot be parsed: nothing was applied) or a
  // failed `serialize` or write (the change stays in memory and the file catches
  // up with the next successful write) is reported as kWrite.
  StoreChangeResult Apply(const Reload& reload, const std::function<Result<void>()>& apply,
                          const Change& serialize);

  // True when the file on disk differs from the version last read or written.
  Result<bool> ChangedOnDisk() const;

 private:
  struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtime_sec = 0;
    long mtime_nsec = 0;
    bool operator==(const Identity&) const = default;
  };
  Result<Identity> Stat() const;
  std::filesystem::path LockPath() const;

  std::filesystem::path path_;
  mode_t mode_;
  std::optional<Identity> seen_;  // nullopt until the first Load or write
};

}  // namespace qel::utils
