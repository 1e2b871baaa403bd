#!/usr/bin/env bash
# Set-up, build, then the main job: master the built-in demo clip with the plug-in's defaults.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CADENZOR_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh"
# The demo clip and its master go into the build folder unless a folder is named.
if [ "$#" -eq 0 ]; then set -- "$BUILD"; fi
"$BUILD/bin/cadenzor" demo "$@"
