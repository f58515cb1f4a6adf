#!/usr/bin/env bash
# banner-tap: latency from a Notify call's send to its line (median and 99th
# percentile over 1000 calls), throughput on a burst, and the cost of doing
# nothing, next to dbus-monitor printing the same calls and a floor program
# that only reads each call's summary and writes it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/banner_tap.py" "$1"
