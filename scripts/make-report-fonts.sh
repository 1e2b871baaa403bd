#!/usr/bin/env bash
# Rebuilds Resources/report/fonts.css: the plug-in's faces cut down to what a report page shows,
# as WOFF2 inside the CSS, so every report carries them for about 65 kB instead of the 1.5 MB the
# whole fonts would cost. The build never runs this script; run it by hand after a font changes:
#
#     scripts/make-report-fonts.sh
#
# Needs python3-fonttools and python3-brotli (Debian packages). The fonts are under the SIL Open
# Font License 1.1 (Resources/fonts/LICENSES), which allows subsetting and embedding.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FONTS="$ROOT/Resources/fonts"
OUT="$ROOT/Resources/report/fonts.css"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# Latin text, figures and the few symbols the page writes (dashes, arrow, bullet, minus).
UNICODES="U+0020-007E,U+00A0-00FF,U+2013,U+2014,U+2019,U+2022,U+2026,U+2192,U+2212"

/usr/bin/python3 -m fontTools.subset "$FONTS/Inter.ttf" --unicodes="$UNICODES" \
    --layout-features='kern,tnum,liga' --flavor=woff2 --output-file="$WORK/Inter.woff2"
/usr/bin/python3 -m fontTools.subset "$FONTS/JetBrainsMono.ttf" --unicodes="$UNICODES" \
    --layout-features='kern' --flavor=woff2 --output-file="$WORK/JetBrainsMono.woff2"
# The title is the one thing set in Archivo: its black weight, and only its letters.
/usr/bin/python3 -m fontTools.varLib.instancer -q "$FONTS/Archivo.ttf" wght=900 wdth=100 -o "$WORK/Archivo.ttf"
/usr/bin/python3 -m fontTools.subset "$WORK/Archivo.ttf" --text="Cadenzor" --flavor=woff2 --output-file="$WORK/Archivo.woff2"

face() { # family, file, weight range
    printf '@font-face { font-family: "%s"; font-weight: %s; src: url("data:font/woff2;base64,%s") format("woff2"); }\n' \
        "$1" "$3" "$(base64 -w0 "$WORK/$2")"
}
{
    echo "/* Subsets of Inter, JetBrains Mono and Archivo (SIL Open Font License 1.1), made by scripts/make-report-fonts.sh. */"
    face "Inter" Inter.woff2 "100 900"
    face "JetBrains Mono" JetBrainsMono.woff2 "100 800"
    face "Archivo" Archivo.woff2 "900"
} > "$OUT"
echo "make-report-fonts: wrote $OUT ($(wc -c < "$OUT") bytes)"
