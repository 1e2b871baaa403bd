#!/usr/bin/env bash
# Unpacks the real-music corpus (Debian's nexuiz-music soundtracks) into a folder, default
# build/corpus. The recordings stay out of the repository; setup.sh installs the package.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-${CADENZOR_BUILD_DIR:-$ROOT/build}/corpus}"

PK3="$(dpkg -L nexuiz-music 2>/dev/null | grep -m1 '/music\.pk3$' || true)"
if [ -z "$PK3" ] || [ ! -f "$PK3" ]; then
    echo "corpus: nexuiz-music is not installed (run scripts/setup.sh)" >&2
    exit 1
fi

mkdir -p "$OUT"
if [ ! -f "$OUT/.complete" ]; then
    python3 - "$PK3" "$OUT" <<'PY'
import os, sys, zipfile
pk3, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(pk3) as z:
    for name in z.namelist():
        if name.startswith("sound/cdtracks/") and name.endswith(".ogg"):
            with z.open(name) as src, open(os.path.join(out, os.path.basename(name)), "wb") as dst:
                dst.write(src.read())
PY
    touch "$OUT/.complete"
fi
echo "$OUT"
