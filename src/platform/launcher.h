// Opening folders and web addresses with the user's default applications.
//
// Always through GIO with a file:// or https:// URI: no shell and no command line
// is ever built from a path, so a path cannot change what runs.
#pragma once

#include <filesystem>
#include <string>

#include "utils/error.h"

namespace qel::platform {

// Opens an existing directory in the default file manager; returns once the
// launch was handed over, without waiting for the file manager.
Result<void> OpenDirectory(const std::filesystem::path& dir);

// Opens an http:// or https:// address in the default browser.
Result<void> OpenWebAddress(const std::string& url);

}  // namespace qel::platform
