#!/usr/bin/env bash
# cursor-jump against xdotool, the tool a user would reach for: wall time of a
# whole run (start-up, connection, warp) on the same private Xvfb, one hyperfine
# run, reported as a ratio.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
. "$here/lib.bash"
start_xvfb 1920x1080
out=$(mktemp)
hyperfine -N --warmup 50 --runs 1000 --export-json "$out" \
  "$build/cursor-jump/cursor-jump 100 200" "xdotool mousemove 100 200" >/dev/null
python3 - "$out" <<'PY'
import json, sys
r = {x["command"].split()[0].split("/")[-1]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, peer = r["cursor-jump"], r["xdotool"]
print(f"cursor-jump: {ours['mean']*1e3:.3f} ms ± {ours['stddev']*1e3:.3f}")
print(f"xdotool:     {peer['mean']*1e3:.3f} ms ± {peer['stddev']*1e3:.3f}")
print(f"cursor-jump is {peer['mean']/ours['mean']:.2f} times faster than xdotool (goal: 1.6)")
PY
rm -f "$out"
