#!/usr/bin/env bash
# Renders the same 60 s file through `cadenzor render` (defaults) and through FFmpeg's
# afir (8192 taps) + acompressor + alimiter, alternating, and prints the ratio of CPU times.
# Extra arguments go to the script: --runs N, --seconds S, --param ID=VALUE.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CADENZOR_BUILD_DIR:-$ROOT/build}"
if [ ! -x "$BUILD/bin/cadenzor" ]; then
    bash "$ROOT/scripts/setup.sh"
    bash "$ROOT/scripts/build.sh" --target cadenzor
fi
python3 "$ROOT/scripts/bench_vs_ffmpeg.py" --cadenzor "$BUILD/bin/cadenzor" "$@"
