#!/usr/bin/env bash
# Builds pluginval, the plug-in validator, from the vendored source archive against the JUCE the
# set-up unpacked, into <build>/pluginval. The Pluginval test (ctest -L pluginval) runs it on the
# VST3. A test tool only: it is never committed, installed or linked into the product.
#
#     scripts/build-pluginval.sh        (CADENZOR_BUILD_DIR, CADENZOR_JOBS as for build.sh)
#
# Skips the build when this archive was already built. With no archive it says so and exits 0:
# the rest of the test command still runs, and the Pluginval test fails with the same message.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CADENZOR_BUILD_DIR:-$ROOT/build}"
JOBS="${CADENZOR_JOBS:-$(nproc)}"
ARCHIVE="${CADENZOR_PLUGINVAL_ARCHIVE:-$ROOT/../shared/vendor/pluginval-1.0.3.tar.gz}"
OUT="$BUILD/pluginval"
BINARY="$OUT/build/pluginval_artefacts/Release/pluginval"

if [ ! -f "$ARCHIVE" ]; then
    if [ -x "$BINARY" ]; then
        echo "build-pluginval: $ARCHIVE is missing; keeping the pluginval built before" >&2
    else
        echo "build-pluginval: $ARCHIVE is missing; pluginval is not built and the Pluginval test will fail" >&2
    fi
    exit 0
fi

# The archive's checksum marks what was built, so a new archive is built again.
SUM="$(sha256sum "$ARCHIVE" | cut -d' ' -f1)"
if [ -x "$BINARY" ] && [ "$(cat "$OUT/.built-from" 2>/dev/null)" = "$SUM" ]; then
    exit 0
fi

echo "build-pluginval: building pluginval from $ARCHIVE"
rm -rf "$OUT"
mkdir -p "$OUT"
tar xzf "$ARCHIVE" -C "$OUT"
SOURCE="$(find "$OUT" -mindepth 1 -maxdepth 1 -type d -name 'pluginval-*' | head -n1)"

# pluginval normally fetches its own JUCE; here it takes the project's, found the way the
# project's own build finds it. Debian's JUCE leaves out the codecs it would compile in, so the
# system's are linked instead.
cat > "$OUT/juce.cmake" <<EOF
find_package(JUCE 8 CONFIG REQUIRED PATHS "$ROOT/cmake/juce-debian" NO_DEFAULT_PATH)
EOF

LAUNCHER=()
if command -v ccache >/dev/null; then
    LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths relative to the checkout, as build.sh has them, so clones share one compiler cache.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
fi

cmake -S "$SOURCE" -B "$OUT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPLUGINVAL_FETCH_JUCE=OFF -DCMAKE_PROJECT_INCLUDE="$OUT/juce.cmake" \
    -DCMAKE_CXX_STANDARD_LIBRARIES="-lFLAC -lvorbisenc -lvorbisfile -lvorbis -logg" \
    "${LAUNCHER[@]}" > "$OUT/configure.log"
cmake --build "$OUT/build" -j "$JOBS" --target pluginval > "$OUT/build.log" \
    || { tail -n 40 "$OUT/build.log" >&2; echo "build-pluginval: the build failed (log: $OUT/build.log)" >&2; exit 1; }

test -x "$BINARY"
echo "$SUM" > "$OUT/.built-from"
echo "build-pluginval: $BINARY"
