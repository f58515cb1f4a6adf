#!/usr/bin/env bash
# settings-relay: line-mode throughput of "read" and "write", and the latency
# from another process's commit to the observer's change line, next to the raw
# cost of one fsync on the same disk.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/settings_relay.py" "$1"
