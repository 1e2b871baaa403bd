#!/usr/bin/env bash
# Runs the interface page's browser tests in headless Chromium.
#   scripts/test-page.sh [build-dir]
# Assembles the page from Resources/page into <build-dir>/page/index.html, checks that the
# committed Resources/index.html is the same assembly, installs the test dependencies (npm ci)
# and runs every test; screenshots land in <build-dir>/page/screenshots.
# Needs node (20 or later), npm, cmake and Debian's chromium (or CADENZOR_CHROMIUM). When
# WebKitGTK's Python bindings and xvfb-run are there (python3-gi, python3-gi-cairo,
# gir1.2-webkit2-4.1, xvfb), the page is also started once in WebKitGTK, the plug-in's web view
# on Linux.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${CADENZOR_BUILD_DIR:-$ROOT/build}}"
OUT="$BUILD/page"
CHROMIUM="${CADENZOR_CHROMIUM:-/usr/bin/chromium}"

for tool in node npm cmake; do
    command -v "$tool" >/dev/null || { echo "test-page: $tool is missing" >&2; exit 1; }
done
[ -x "$CHROMIUM" ] || { echo "test-page: no Chromium at $CHROMIUM (apt-get install chromium)" >&2; exit 1; }

mkdir -p "$OUT"
cmake -DPAGE_DIR="$ROOT/Resources/page" -DOUT="$OUT/index.html" -P "$ROOT/scripts/assemble-page.cmake"
if ! cmp -s "$OUT/index.html" "$ROOT/Resources/index.html"; then
    echo "test-page: Resources/index.html is out of date with Resources/page; regenerate it with" >&2
    echo "  cmake -DPAGE_DIR=Resources/page -DOUT=Resources/index.html -P scripts/assemble-page.cmake" >&2
    exit 1
fi

cd "$ROOT/tests/page"
npm ci --no-audit --no-fund --prefer-offline --loglevel=error

export CADENZOR_PAGE_HTML="$OUT/index.html" CADENZOR_PAGE_ARTIFACTS="$OUT" CADENZOR_CHROMIUM="$CHROMIUM" CADENZOR_TOOL="$BUILD/bin/cadenzor"
# One file at a time: each starts its own Chromium, and the machines have two cores.
failed=()
for file in tests/*.test.mjs; do
    node --test "$file" || failed+=("$file")
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "test-page: failures in ${failed[*]}" >&2
    exit 1
fi

# The fonts sit next to the committed copy, which is byte for byte the page just tested.
if command -v xvfb-run >/dev/null && /usr/bin/python3 -c \
    'import gi; gi.require_version("WebKit2", "4.1"); gi.require_version("Gtk", "3.0"); from gi.repository import WebKit2' 2>/dev/null; then
    echo "test-page: WebKitGTK smoke check"
    mkdir -p "$OUT/screenshots"
    xvfb-run -a -s "-screen 0 1400x1000x24" /usr/bin/python3 "$ROOT/tests/page/webkit/smoke.py" \
        "$ROOT/Resources/index.html" "$OUT/screenshots/webkit.png"
else
    echo "test-page: WebKitGTK smoke check skipped (needs python3-gi, gir1.2-webkit2-4.1 and xvfb)"
fi
