/*
 * Looks up the page's files in the generated table, which is sorted by path, and supplies a
 * fallback page for builds without one. FindAsset normalises a request path and binary-searches
 * that table. PageBuilt is the same lookup for the index page.
 */
#include "bridge/assets.h"

#include <algorithm>

namespace qel::bridge {

namespace detail {
// Defined by the generated embedded_assets.cpp, sorted by path.
extern const Asset kEmbeddedAssets[];
extern const size_t kEmbeddedAssetCount;
}  // namespace detail

std::span<const Asset> EmbeddedAssets() {
  return {detail::kEmbeddedAssets, detail::kEmbeddedAssetCount};
}

const Asset* FindAsset(std::string_view request_path) {
  // Cuts at the first '?' or '#', so "/app.js?v=2#top" looks up "/app.js".
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  auto assets = EmbeddedAssets();
  // lower_bound relies on the table being sorted by path, or files that exist would not be found.
  // It returns the first entry not less than the path, so an exact match is still checked below.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

bool PageBuilt() { return FindAsset("/index.html") != nullptr; }

std::string_view PageNotBuiltHtml() {
  return R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>qel</title>
<script src="/qel-shim.js"></script>
<style>body{font-family:sans-serif;margin:3em;color:#333}code{background:#eee;padding:2px 4px}</style>
</head>
<body>
<h1>qel: page not built</h1>
<p>The user interface was not built into this program. Run <code>./dev setup</code>
(installs the page's packages) and build again; the build runs <code>npm run build</code>
in <code>frontend/</code> and embeds <code>frontend/dist</code>.</p>
</body>
</html>
)HTML";
}

}  // namespace qel::bridge
