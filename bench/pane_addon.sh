#!/usr/bin/env bash
# pane-addon: calls a second of getFocusedWindow() and moveTargetWindow(), and
# X round trips per call, next to the way a Node program does this without an
# addon (one xdotool process per call) and a floor program (the two round
# trips of a focused-window query, nothing else), on a private Xvfb with
# openbox.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
export PANE_ADDON="$build/pane-addon/pane_addon.node"
export PANE_ADDON_DIR="$build/pane-addon"
export PANE_TEST_WINDOW="$build/pane-addon/tests/pane-test-window"
export WINDOW_QUERY_FLOOR="$build/bench/window-query-floor"
exec node "$here/pane_addon.mjs"
