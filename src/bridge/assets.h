// The page's files, built into the executable.
//
// The build embeds every file of frontend/dist (see embed_frontend.cmake); both
// transports serve them from here, so the program loads nothing from disk at
// run time. When the page was not built, the set is empty and the transports
// answer with PageNotBuiltHtml instead of the page.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qel::bridge {

struct Asset {
  std::string_view path;   // "/index.html", "/assets/index-3f2a.js"
  std::string_view mime;   // Content-Type to send
  std::string_view bytes;  // the file's content, static for the life of the process
};

// Every embedded file (empty when the page was not built).
std::span<const Asset> EmbeddedAssets();

// The file for a request path: "/" means "/index.html"; a query or fragment is
// ignored. Null when no such file is embedded.
const Asset* FindAsset(std::string_view request_path);

bool PageBuilt();

// The content security policy both transports send with the page: only its own
// scripts run, nothing is fetched from elsewhere.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
    "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// A small page that says the user interface was not built and how to build it.
// It loads the shim, so the bridge still works for tests without a page build.
std::string_view PageNotBuiltHtml();

}  // namespace qel::bridge
