#!/usr/bin/env bash
# region-stream against ffmpeg's x11grab doing the same job on the same private
# Xvfb: the whole display, scaled by area averaging, JPEG, one picture per
# frame to a pipe, paced at 60 frames a second; for a screen that changes all
# over, one where a window of 1/16 of it animates, one where only the pointer
# moves, and (region-stream alone) a still one. Next to them, bench/stream-floor
# shows the least any program doing this job can cost here: when the whole
# screen changes, the grab, one read of every pixel and the JPEG line, with
# nothing else; where little changes, one round trip for the pointer, the JPEG
# coded again in the rows that changed, and the line.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/region_stream.py" "$1"
