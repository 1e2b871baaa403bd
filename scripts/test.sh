#!/usr/bin/env bash
# Set-up, build, then every test (unit, processor, command-line and plug-in hosting tests).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CADENZOR_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build-pluginval.sh" || echo "test: pluginval did not build; the Pluginval test will fail"
bash "$ROOT/scripts/build.sh"

# Editor and hosting tests open windows: run everything against a virtual display. -noreset: by
# default the server resets when its last client leaves, and a test connecting at that moment
# (parallel tests come and go) is told "cannot open display".
cd "$BUILD"
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j "${CADENZOR_JOBS:-2}" "$@"
