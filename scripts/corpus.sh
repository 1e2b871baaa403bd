#!/usr/bin/env bash
# Lays out the real-music corpus in a folder, default build/corpus, and prints the folder:
# - Debian's nexuiz-music soundtracks (electronic, industrial, rock), unpacked from the game's
#   archive as NAME.ogg;
# - Debian's hedgewars-data music (orchestral, world, ambient, rock, chiptune), linked from the
#   installed package as hedgewars/NAME.ogg.
# The recordings stay out of the repository; setup.sh installs both packages.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-${CADENZOR_BUILD_DIR:-$ROOT/build}/corpus}"

PK3="$(dpkg -L nexuiz-music 2>/dev/null | grep -m1 '/music\.pk3$' || true)"
if [ -z "$PK3" ] || [ ! -f "$PK3" ]; then
    echo "corpus: nexuiz-music is not installed (run scripts/setup.sh)" >&2
    exit 1
fi
HEDGEWARS_MUSIC="$(dpkg -L hedgewars-data 2>/dev/null | grep -m1 '/Data/Music$' || true)"
if [ -z "$HEDGEWARS_MUSIC" ] || [ ! -d "$HEDGEWARS_MUSIC" ]; then
    echo "corpus: hedgewars-data is not installed (run scripts/setup.sh)" >&2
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
if [ ! -f "$OUT/hedgewars/.complete" ]; then
    mkdir -p "$OUT/hedgewars"
    for song in "$HEDGEWARS_MUSIC"/*.ogg; do
        ln -sf "$song" "$OUT/hedgewars/$(basename "$song")"
    done
    touch "$OUT/hedgewars/.complete"
fi
echo "$OUT"
