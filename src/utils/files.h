// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace qel::utils {

// The file's bytes, or nullopt when it does not exist.
Result<std::optional<std::string>> ReadFileIfExists(const std::filesystem::path& path);

// The file's bytes; a missing file is an error.
Result<std::string> ReadFile(const std::filesystem::path& path);

// Replaces `path` with `content` so that a crash at any moment leaves either the
// old file or the new one: a temporary file in the same folder is written, synced,
// given `mode` and renamed over the target, and the folder is synced. World-writable
// bits are never set, whatever `mode` asks for.
Result<void> WriteFileAtomic(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Test hook: runs after the first half of the temporary file has been written, so a
// test can end the process there and show that the old file survives.
void SetAtomicWriteFaultForTesting(std::function<void()> hook);

}  // namespace qel::utils
