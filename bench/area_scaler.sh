#!/usr/bin/env bash
# The frame scaler alone, next to the cost of reading a frame once.
set -euo pipefail
exec "$1/bench/area-scaler-bench"
