// The key store's own log: lines go to "app.log" in the log folder (file only,
// never standard output), with the process log's line prefix. Opened on first use;
// when the folder or file is unavailable the reason goes to the process log and
// the key store's lines are dropped.
#pragma once

#include <fmt/format.h>

#include "utils/logging.h"

namespace qel::keymanager {

utils::Logger& KeyLog();

}  // namespace qel::keymanager

#define QEL_KEYLOG(...) ::qel::keymanager::KeyLog().Write(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
