#!/usr/bin/env bash
# Renders a fixed set of songs through `cadenzor` and compares two such sets sample for sample,
# so a change meant to keep the sound can prove it did.
#
#   scripts/compare-renders.sh render DIR          # the demo master and three corpus songs, two settings
#   scripts/compare-renders.sh compare DIR_A DIR_B [TOLERANCE]
#
# Renders are 32-bit float WAV (the demo master, written as the tool ships it, is 24-bit). The tolerance is the largest allowed absolute difference of any
# sample (default 1e-9, that is: identical); the table also gives it in dBFS.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CADENZOR_BUILD_DIR:-$ROOT/build}"
TOOL="${CADENZOR_TOOL:-$BUILD/bin/cadenzor}"
SONGS=(beast-of-insanity stairs brokenlight)
EVERYTHING_ON=(ceilMode=1 dither=1 width=25 lowEnd=1.5 air=1.5 loudness=1 tW=0.6 tA=0.5 tC=0.7 tG=0.6 tO=0.5
               clip=0.5 tilt=1 presence=1 punch=40 tguard=60 monoBelow=120 autoGain=9)

render() {
    local dir="$1"
    mkdir -p "$dir"
    bash "$ROOT/scripts/corpus.sh" >/dev/null
    "$TOOL" demo "$dir" >/dev/null
    mv "$dir/cadenzor-demo-master.wav" "$dir/demo-master.wav"
    local inputs=("$dir/cadenzor-demo-input.wav")
    for song in "${SONGS[@]}"; do inputs+=("$BUILD/corpus/$song.ogg"); done
    for input in "${inputs[@]}"; do
        local name
        name="$(basename "${input%.*}")"
        "$TOOL" render "$input" "$dir/$name-defaults.wav" --bits 32 >/dev/null
        local params=()
        for p in "${EVERYTHING_ON[@]}"; do params+=(--param "$p"); done
        "$TOOL" render "$input" "$dir/$name-everything.wav" --bits 32 "${params[@]}" >/dev/null
        echo "rendered $name"
    done
    rm -f "$dir/cadenzor-demo-input.wav"
}

case "${1:-}" in
    render) render "${2:?render needs a folder}" ;;
    compare) exec python3 "$ROOT/scripts/compare_renders.py" "${2:?}" "${3:?}" "${4:-1e-9}" ;;
    *) sed -n '2,9p' "$0"; exit 2 ;;
esac
