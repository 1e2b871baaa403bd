#!/usr/bin/env bash
# Set-up, build, then the Debian package: build/cadenzor_<version>_<arch>.deb. Install it with
# `sudo apt install ./build/cadenzor_<version>_<arch>.deb`, which brings the libraries it needs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CADENZOR_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh" --target cadenzor_deb
ls "$BUILD"/cadenzor_"$(cat "$ROOT/VERSION")"_"$(dpkg --print-architecture)".deb
