// The one script every page loads first, as "/qel-shim.js", whatever the transport.
//
// It defines window.__qel = { call(method, args) -> Promise, on(event, handler) -> unsubscribe },
// plus, in the desktop window only, window: { toggleMaximise, isMaximised, minimise,
// startDrag } for the page's own title bar.
// Inside the desktop window it talks to the WebKit script-message handler "qel"
// (with reply) and receives events through window.__qelEmit; in a browser opened
// on qel-webhost it posts to /rpc/main/App/<Method> with the token taken from the
// URL fragment "#t=TOKEN" (kept in sessionStorage, removed from the address so
// the page's hash routes start clean) and reads /events with fetch().
#pragma once

#include <string_view>

namespace qel::bridge {

inline constexpr std::string_view kShimPath = "/qel-shim.js";
// Name of the WebKit script-message handler the shim posts to.
inline constexpr std::string_view kScriptHandlerName = "qel";
// The function the desktop host calls to hand an event to the page.
inline constexpr std::string_view kEmitFunction = "__qelEmit";

std::string_view ShimScript();

}  // namespace qel::bridge
