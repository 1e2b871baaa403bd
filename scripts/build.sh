#!/usr/bin/env bash
# Configures and builds everything into build/ (plug-ins, the command-line tool, tests, benchmarks).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CADENZOR_BUILD_DIR:-$ROOT/build}"
JOBS="${CADENZOR_JOBS:-$(nproc)}"
# Paths relative to the checkout, so clones and extra build folders share one compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release ${CADENZOR_CMAKE_ARGS:-}
fi
# The LV2 manifest step loads the plug-in, which opens a window: give it a display.
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" cmake --build "$BUILD" -j "$JOBS" "$@"
else
    cmake --build "$BUILD" -j "$JOBS" "$@"
fi
