// Creating SSH connections from an OpenSSH client configuration text.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/connection_import.h"
#include "utils/error.h"

namespace qel::app {

// One "Host" entry with the keywords the import understands.
struct SSHHostBlock {
  std::string alias{};  // the rest of the "Host" line, blanks included
  std::string hostname{};
  std::string user{};
  int port = 22;
  std::string identity_file{};  // as written, "~/" not yet expanded
};

// Keywords are case-insensitive and separated from their value by the first
// blank (space or tab), or by the first "=" when the line has no blank. Only
// Host, HostName, User, Port and IdentityFile are read; lines before the first
// Host and all other keywords are ignored. A Port that is not a number within
// 1..65535 leaves 22.
std::vector<SSHHostBlock> ParseSSHConfig(std::string_view text);

// Private keys and client configurations are a few KiB; more is not one of them.
inline constexpr size_t kMaxImportFileBytes = 1 << 20;

// Reads a file named by the user's configuration (an identity file, the
// configuration itself). Only a regular file (after following links) of at
// most `max_bytes` is read, so a FIFO, a device or a directory can neither
// block nor flood the import.
Result<std::string> ReadRegularFile(const std::filesystem::path& path, size_t max_bytes = kMaxImportFileBytes);

// The current user's home folder ($HOME, else the password database).
std::optional<std::filesystem::path> HomeDir();

// Imports every block: wildcard aliases are passed over silently, existing
// names (and names imported earlier in the same run) are skipped, a block whose
// identity file cannot be read is still created with the auth method
// "existing". Returns the Chinese summary; never fails.
std::string ImportSSHConfig(std::string_view text, const std::vector<std::string>& existing_names,
                            const CreateConnectionFn& create);

}  // namespace qel::app
