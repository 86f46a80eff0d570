#!/usr/bin/env bash
# The desktop window end to end under a virtual display with a window manager:
# qel opens maximised and frameless, its embedded page loads and calls a binding
# through the real bridge, a second start asks the first to show itself and
# exits 0. A screenshot goes to <output dir>/desktop-window.png.
#
#   desktop_window_test.sh <qel binary> <output dir>
set -euo pipefail
qel=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"

export LOCALAPPDATA="$work/appdata"
export XDG_RUNTIME_DIR="$work/run"
export QEL_SELFTEST_SCREENSHOT="$out/desktop-window.png"
# The screen capture reads the X server; WebKit's GL compositing draws past it.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# The first instance is ended by a signal; its leak report would be noise.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
rm -f "$QEL_SELFTEST_SCREENSHOT"

fail() { echo "FAIL: $*"; echo "--- first instance log"; cat "$work/first.log" || true; exit 1; }

xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  set -u
  openbox >"'"$work"'/openbox.log" 2>&1 &
  # Maximising needs the window manager up before the window maps.
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
  "'"$qel"'" >"'"$work"'/first.log" 2>&1 &
  first=$!
  for _ in $(seq 600); do grep -q "\[selftest\] screenshot saved\|\[selftest\] cannot" "'"$work"'/first.log" && break; sleep 0.1; done
  timeout 30 "'"$qel"'" >"'"$work"'/second.log" 2>&1
  echo $? >"'"$work"'/second.status"
  for _ in $(seq 100); do grep -q "asked to show the window" "'"$work"'/first.log" && break; sleep 0.1; done
  kill "$first" 2>/dev/null
  wait "$first" 2>/dev/null
  true
'

grep -q "\[selftest\] page called Greet: Hello xvfb, It's show time!" "$work/first.log" || fail "the page did not answer Greet"
grep -q "maximised seen by the page: true" "$work/first.log" || fail "the page's window controls do not answer"
grep -q "\[selftest\] window: maximised=1 size=1600x1000 decorated=0" "$work/first.log" || fail "the window is not maximised and frameless"
grep -q "\[selftest\] screenshot saved" "$work/first.log" || fail "no screenshot"
[ -s "$QEL_SELFTEST_SCREENSHOT" ] || fail "screenshot file is empty"
[ "$(cat "$work/second.status")" = 0 ] || fail "second instance exited $(cat "$work/second.status")"
grep -q "another start of qel asked to show the window" "$work/first.log" || fail "second start did not reach the first"
echo "desktop window: ok (screenshot $QEL_SELFTEST_SCREENSHOT)"
