#!/usr/bin/env bash
# Builds and runs the processBlock benchmarks (real-time factor in the realtime_x column).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CADENZOR_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh" --target CadenzorBenchmarks
"$BUILD/CadenzorBenchmarks" "$@"
