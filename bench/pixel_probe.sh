#!/usr/bin/env bash
# pixel-probe: X round trips, CPU per sample and CPU over ten seconds of
# sampling at thirty frames a second, on a private Xvfb.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/pixel_probe.py" "$1"
