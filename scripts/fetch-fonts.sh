#!/usr/bin/env bash
# Rebuilds the variable TrueType fonts in Resources/fonts/ and their licence texts.
#
# The fonts are committed and compiled into the plug-in as binary data; the build
# never runs this script. Run it by hand when a font is to be updated:
#
#     scripts/fetch-fonts.sh [SCRATCH_DIR]        (default: /tmp/fonts-scratch)
#
# Needs: Debian 12 with apt (run as root, or have python3-fonttools and
# python3-brotli installed already), npm, and access to the Debian and npm
# package registries. Everything it downloads stays in SCRATCH_DIR; only
# Resources/fonts/ in this repository is written.
#
# Where each font comes from (all SIL Open Font License 1.1, no reserved names):
#   Inter          Debian package fonts-inter-variable: the complete variable
#                  TTF (Inter-roman.var.ttf, wght 100-900).
#   Archivo        npm @fontsource-variable/archivo        (wght 100-900, wdth 62-125)
#   Space Grotesk  npm @fontsource-variable/space-grotesk  (wght 300-700)
#   JetBrains Mono npm @fontsource-variable/jetbrains-mono (wght 100-800)
#                  These three exist only as per-script WOFF2 subsets of the web
#                  variable font, and the subsets drop symbols such as arrows.
#
# What the build does to them (see the Python below for the reasons):
#   1. joins the "latin" and "latin-ext" subsets back into one variable font and
#      rebuilds HVAR for the joined glyph set;
#   2. moves the default instance to Regular (wght 400) where it was not, so text
#      drawn without axis settings is Regular rather than Light or SemiBold;
#   3. restores the characters the web subsets dropped (arrows, maths, dashes,
#      super/subscripts...) from the family's static instances in the npm
#      @expo-google-fonts/* packages, rebuilding their weight variations;
#   4. subsets to Latin, Latin Extended and U+2000-U+25FF, keeping all layout
#      features and variation tables, and names each family plainly
#      ("Archivo", Regular) so the typeface reports the expected family name;
#   5. checks every result: TrueType outlines, the expected fvar axes and family
#      name, the characters the UI relies on, and that outlines and advances match
#      the sources at and between named weights (and widths), to within 3 font
#      units, which is the rounding already present between the sources.

set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
REPO_DIR="$(cd "$SCRIPT_DIR/.." && pwd)"
OUT_DIR="$REPO_DIR/Resources/fonts"
SCRATCH="${1:-/tmp/fonts-scratch}"

INTER_DEB_VERSION="4.0~beta7+ds-1"
NPM_PACKAGES=(
    "@fontsource-variable/archivo@5.3.0"
    "@fontsource-variable/space-grotesk@5.3.0"
    "@fontsource-variable/jetbrains-mono@5.3.1"
    "@expo-google-fonts/archivo@0.4.2"
    "@expo-google-fonts/space-grotesk@0.4.1"
    "@expo-google-fonts/jetbrains-mono@0.4.1"
)

# Debian's own interpreter: that is where python3-fonttools lives, whatever
# python3 comes first on PATH.
PYTHON=/usr/bin/python3

mkdir -p "$SCRATCH" "$OUT_DIR/LICENSES"
cd "$SCRATCH"

if ! "$PYTHON" -c "import fontTools, brotli" 2>/dev/null; then
    echo "Installing python3-fonttools and python3-brotli..."
    apt-get update -qq
    apt-get install -y -qq python3-fonttools python3-brotli >/dev/null
fi

echo "Fetching Debian fonts-inter-variable $INTER_DEB_VERSION..."
rm -rf deb ./fonts-inter-variable_*.deb
apt-get download "fonts-inter-variable=$INTER_DEB_VERSION" 2>/dev/null \
    || { apt-get update -qq && apt-get download "fonts-inter-variable=$INTER_DEB_VERSION"; }
dpkg-deb -x ./fonts-inter-variable_*.deb deb

echo "Fetching npm packages into $SCRATCH..."
npm install --prefix "$SCRATCH" --no-audit --no-fund --no-save "${NPM_PACKAGES[@]}" >/dev/null

echo "Writing licence texts..."
cp node_modules/@fontsource-variable/archivo/LICENSE "$OUT_DIR/LICENSES/Archivo-OFL.txt"
cp node_modules/@fontsource-variable/space-grotesk/LICENSE "$OUT_DIR/LICENSES/SpaceGrotesk-OFL.txt"
cp node_modules/@fontsource-variable/jetbrains-mono/LICENSE "$OUT_DIR/LICENSES/JetBrainsMono-OFL.txt"
{
    # Debian keeps the OFL inside its machine-readable copyright file, indented
    # and with "." for blank lines; unwrap it and put the font's own notice on top.
    echo "Copyright 2016-2022 The Inter Project Authors (https://github.com/rsms/inter)"
    echo
    echo "This Font Software is licensed under the SIL Open Font License, Version 1.1."
    echo "This license is copied below, and is also available with a FAQ at:"
    echo "http://scripts.sil.org/OFL"
    echo
    echo "-----------------------------------------------------------"
    echo "SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007"
    echo "-----------------------------------------------------------"
    echo
    awk '/^License: OFL-1.1/ { inside = 1; next }
         inside && /^[^ ]/ { inside = 0 }
         inside { sub (/^ /, ""); if ($0 == ".") $0 = ""; print }' \
        deb/usr/share/doc/fonts-inter-variable/copyright
} > "$OUT_DIR/LICENSES/Inter-OFL.txt"

cat > build_fonts.py <<'PYTHON'
"""Builds Cadenzor's embedded variable TrueType fonts; see fetch-fonts.sh."""

import glob
import os
import sys

from fontTools import subset
from fontTools.misc.fixedTools import floatToFixedToFloat
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables import otTables
from fontTools.ttLib.tables.TupleVariation import TupleVariation
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphCoordinates
from fontTools.ttLib.tables.ttProgram import Program
from fontTools.varLib import builder, varStore
from fontTools.varLib.instancer import instantiateVariableFont
from fontTools.varLib.models import VariationModel, normalizeValue, piecewiseLinearMap
from fontTools.varLib.varStore import VarStoreInstancer

# Latin with its extensions and combining marks, plus everything from General
# Punctuation to Geometric Shapes, so that UI strings such as "-14 → -9 LUFS",
# "A · B", "2 × 4", "≤ -1 dBTP" or "…" never fall back to another typeface.
KEEP_UNICODES = (
    list(range(0x0020, 0x0250))
    + [0x0259]
    + list(range(0x02B0, 0x0370))
    + list(range(0x1E00, 0x1F00))
    + list(range(0x2000, 0x2600))
    + list(range(0x2C60, 0x2C80))
    + list(range(0xA720, 0xA800))
    + list(range(0xFB00, 0xFB07))
    + [0xFEFF, 0xFFFD]
)

# Characters the UI draws; every font must have them.
REQUIRED_TEXT = "AZaz09 -+%.,:;!?()[]/·–—’“”…→←↑↓×÷−±≤≥∞°µ"

REGULAR_WEIGHT = 400.0
TOLERANCE_UNITS = 3.0  # font units; rounding between the sources themselves reaches ~2


def load_fully(path):
    font = TTFont(path)
    for tag in font.keys():
        font[tag]  # decompile now, before glyph-order edits confuse lazy loading
    font.flavor = None
    return font


def merge_subsets(paths):
    """Joins unicode-range subsets cut from one variable font back into one font.

    fontTools' merger cannot handle variable fonts, but these subsets come from
    the same master font: glyph names agree and each glyph carries its own gvar
    deltas. Glyphs missing from the first file are appended, so its glyph ids,
    layout tables and kerning stay valid as they are.
    """
    base = load_fully(paths[0])
    glyf = base["glyf"]
    for path in paths[1:]:
        extra = load_fully(path)
        extra_variations = extra["gvar"].variations
        added = [g for g in extra.getGlyphOrder() if g not in glyf.glyphs]
        for name in added:
            glyf.glyphs[name] = extra["glyf"][name]
            base["hmtx"].metrics[name] = extra["hmtx"].metrics[name]
            base["gvar"].variations[name] = extra_variations[name] if name in extra_variations else []
        base.setGlyphOrder(base.getGlyphOrder() + added)

        extra_cmap = extra.getBestCmap()
        for table in base["cmap"].tables:
            if table.isUnicode():
                for code, name in extra_cmap.items():
                    if code not in table.cmap and (code <= 0xFFFF or table.format in (12, 13)):
                        table.cmap[code] = name

        base_classes = base["GDEF"].table.GlyphClassDef if "GDEF" in base else None
        extra_classes = extra["GDEF"].table.GlyphClassDef if "GDEF" in extra else None
        if base_classes is not None and extra_classes is not None:
            for name in added:
                if name in extra_classes.classDefs:
                    base_classes.classDefs[name] = extra_classes.classDefs[name]

    rebuild_hvar(base)
    return base


def rebuild_hvar(font):
    """Derives HVAR advance deltas from the gvar phantom points of every glyph.

    An HVAR copied from one subset maps only that subset's glyph ids and would
    hand wrong advance deltas to every glyph added afterwards.
    """
    axis_tags = [axis.axisTag for axis in font["fvar"].axes]
    regions, region_keys = [], set()
    advance_deltas = {}

    for name in font.getGlyphOrder():
        deltas = {}
        for variation in font["gvar"].variations.get(name, []):
            key = tuple(sorted(variation.axes.items()))
            if key not in region_keys:
                region_keys.add(key)
                regions.append(dict(variation.axes))
            origin, advance = variation.coordinates[-4], variation.coordinates[-3]
            delta = (advance[0] if advance else 0) - (origin[0] if origin else 0)
            deltas[key] = deltas.get(key, 0) + delta
        advance_deltas[name] = deltas

    store_builder = varStore.OnlineVarStoreBuilder(axis_tags)
    store_builder.setSupports(regions)
    indices = {}
    for name, deltas in advance_deltas.items():
        row = [deltas.get(tuple(sorted(region.items())), 0) for region in regions]
        indices[name] = store_builder.storeDeltas(row)

    store = store_builder.finish()
    remap = store.optimize(use_NO_VARIATION_INDEX=False)
    glyph_order = font.getGlyphOrder()

    table = otTables.HVAR()
    table.Version = 0x00010000
    table.VarStore = store
    table.AdvWidthMap = builder.buildVarIdxMap([remap[indices[g]] for g in glyph_order], glyph_order)
    table.LsbMap = None
    table.RsbMap = None
    hvar = newTable("HVAR")
    hvar.table = table
    font["HVAR"] = hvar


def make_regular_default(font):
    """Moves the default instance to Regular, keeping the full axis ranges."""
    limits = {}
    for axis in font["fvar"].axes:
        if axis.axisTag == "wght" and axis.defaultValue != REGULAR_WEIGHT:
            limits["wght"] = (axis.minValue, REGULAR_WEIGHT, axis.maxValue)
    if not limits:
        return font

    old_axes = {axis.axisTag: (axis.minValue, axis.defaultValue, axis.maxValue) for axis in font["fvar"].axes}
    old_segments = dict(font["avar"].segments) if "avar" in font else {}
    font = instantiateVariableFont(font, limits, inplace=False, optimize=True)

    for tag, (_, new_default, _) in limits.items():
        if tag in old_segments:
            font["avar"].segments[tag] = remap_avar_segment(old_segments[tag], old_axes[tag], new_default)

    variations = font["gvar"].variations
    for name in font.getGlyphOrder():
        if name not in variations:
            variations[name] = []  # the instancer drops empty glyphs; the subsetter wants them all
    return font


def remap_avar_segment(segment, axis, new_default):
    """Re-expresses one avar segment map around a new axis default.

    Debian 12's fontTools instancer rescales the old keys linearly in the old
    normalised space, which is wrong once the new default sits on the other side
    of the old one (Archivo: 600 -> 400) and bends the weights in between by up
    to 35 units. Going through user coordinates is exact.
    """
    minimum, old_default, maximum = axis
    new_axis = (minimum, new_default, maximum)
    mapped_range = tuple(piecewiseLinearMap(normalizeValue(v, axis), segment) for v in new_axis)

    def to_user(normalised):
        if normalised < 0:
            return old_default + normalised * (old_default - minimum)
        return old_default + normalised * (maximum - old_default)

    remapped = {-1.0: -1.0, 0.0: 0.0, 1.0: 1.0}
    for from_coord, to_coord in segment.items():
        key = floatToFixedToFloat(normalizeValue(to_user(from_coord), new_axis), 14)
        remapped[key] = floatToFixedToFloat(normalizeValue(to_coord, mapped_range), 14)
    return dict(sorted(remapped.items()))


def mapped_location(font, user_location):
    """Normalised, avar-mapped coordinates: the space gvar regions live in."""
    segments = font["avar"].segments if "avar" in font else {}
    location = {}
    for axis in font["fvar"].axes:
        tag = axis.axisTag
        value = normalizeValue(user_location.get(tag, axis.defaultValue),
                               (axis.minValue, axis.defaultValue, axis.maxValue))
        location[tag] = piecewiseLinearMap(value, segments[tag]) if tag in segments else value
    return location


def outline_with_phantoms(font, glyph_name):
    """Flattened outline (components resolved) plus the four phantom points."""
    glyf = font["glyf"]
    coordinates, end_points, flags = glyf[glyph_name].getCoordinates(glyf)
    advance, left_side_bearing = font["hmtx"][glyph_name]
    points = [tuple(p) for p in coordinates]
    origin = min(p[0] for p in points) - left_side_bearing if points else 0
    points += [(origin, 0), (origin + advance, 0), (0, 0), (0, 0)]
    return points, list(end_points), [f & 0x01 for f in flags]


def add_glyphs_from_statics(font, static_paths):
    """Restores the wanted characters the web subsets dropped, from static instances.

    The statics are cut from the very same variable font (their outlines match
    its instances to within a unit, which verify() re-checks), so a variation
    model through all of them reproduces the weight axis at every named instance.
    They exist only at the default width: on Archivo's width axis these few
    glyphs keep their regular width.
    """
    statics = []
    for path, user_location in static_paths:
        static = TTFont(path)
        location = {t: v for t, v in mapped_location(font, user_location).items() if v != 0.0}
        statics.append((location, static, static.getBestCmap()))
    statics.sort(key=lambda entry: len(entry[0]))  # VariationModel wants the default master first
    if statics[0][0]:
        sys.exit("no static instance at the default location")
    model = VariationModel([location for location, _, _ in statics],
                           axisOrder=[axis.axisTag for axis in font["fvar"].axes])

    cmap = font.getBestCmap()
    glyf = font["glyf"]
    added, skipped = [], []

    for code in KEEP_UNICODES:
        if code in cmap or not all(code in static_cmap for _, _, static_cmap in statics):
            continue
        masters = [outline_with_phantoms(static, static_cmap[code]) for _, static, static_cmap in statics]
        if any(m[1:] != masters[0][1:] for m in masters):
            skipped.append(code)
            continue

        name = "uni{:04X}".format(code)
        while name in glyf.glyphs:
            name += ".static"  # an unencoded glyph of that name may exist already
        coordinates, end_points, flags = masters[0]
        glyph = Glyph()
        glyph.numberOfContours = len(end_points)
        if end_points:
            glyph.coordinates = GlyphCoordinates(coordinates[:-4])
            glyph.endPtsOfContours = end_points
            glyph.flags = bytearray(flags)
            glyph.program = Program()
            glyph.program.fromBytecode(b"")
        glyf.glyphs[name] = glyph
        font.setGlyphOrder(font.getGlyphOrder() + [name])
        glyph.recalcBounds(glyf)

        advance = coordinates[-3][0] - coordinates[-4][0]
        font["hmtx"].metrics[name] = (int(round(advance)), getattr(glyph, "xMin", 0))
        deltas, supports = model.getDeltasAndSupports([GlyphCoordinates(m[0]) for m in masters])
        font["gvar"].variations[name] = [
            TupleVariation(support, [tuple(int(round(v)) for v in point) for point in delta])
            for delta, support in zip(deltas[1:], supports[1:])
        ]
        for table in font["cmap"].tables:
            if table.isUnicode():
                table.cmap[code] = name
        added.append(code)

    rebuild_hvar(font)
    return added, skipped


def subset_font(font):
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.glyph_names = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=KEEP_UNICODES)
    subsetter.subset(font)
    return font


def set_names(font, family):
    """One plain family name with a Regular default style.

    The web files name the family after their default instance ("Archivo
    SemiBold", "Space Grotesk Light"); a typeface loaded from them would report
    that as its family name.
    """
    ps_family = family.replace(" ", "")
    version = (font["name"].getDebugName(5) or "Version 1.000").replace("Version ", "")
    names = {
        1: family,
        2: "Regular",
        3: "{};{}-Regular".format(version, ps_family),
        4: family + " Regular",
        6: ps_family + "-Regular",
        16: family,
        17: "Regular",
        25: ps_family,
    }
    name_table = font["name"]
    name_table.names = [n for n in name_table.names if n.nameID not in names]
    for name_id, text in names.items():
        name_table.setName(text, name_id, 3, 1, 0x409)
        name_table.setName(text, name_id, 1, 0, 0)

    font["OS/2"].usWeightClass = int(REGULAR_WEIGHT)
    font["OS/2"].fsSelection = (font["OS/2"].fsSelection & ~0b1100001) | 0b1000000  # REGULAR only
    font["head"].macStyle = 0
    if "DSIG" in font:
        del font["DSIG"]  # the signature is void after any edit


def hvar_advances(font, user_location):
    store = font["HVAR"].table.VarStore
    advance_map = font["HVAR"].table.AdvWidthMap
    instancer = VarStoreInstancer(store, font["fvar"].axes, mapped_location(font, user_location))
    return {name: font["hmtx"][name][0] + instancer[advance_map.mapping[name] if advance_map else gid]
            for gid, name in enumerate(font.getGlyphOrder())}


def worst_difference(font, user_location, references):
    """Largest outline or advance difference, in font units, between the built
    font at user_location and the reference fonts (already at that location)."""
    instance = instantiateVariableFont(TTFont(font), dict(user_location))
    advances = hvar_advances(TTFont(font), user_location)
    instance_cmap = instance.getBestCmap()
    worst, compared = 0.0, 0
    for reference in references:
        for code, ref_name in reference.getBestCmap().items():
            name = instance_cmap.get(code)
            if name is None:
                continue
            ref_points, ref_ends, _ = outline_with_phantoms(reference, ref_name)
            points, ends, _ = outline_with_phantoms(instance, name)
            if ref_ends != ends:
                return float("inf"), chr(code)
            diffs = [max(abs(a[0] - b[0]), abs(a[1] - b[1])) for a, b in zip(ref_points, points)]
            diffs.append(abs(advances[name] - instance["hmtx"][name][0]))
            worst = max([worst] + diffs)
            compared += 1
    return worst, compared


def verify(path, family, axes, sources, statics):
    font = TTFont(path)
    problems = []
    if "glyf" not in font or "CFF " in font or "CFF2" in font:
        problems.append("not TrueType-flavoured")
    found_axes = [(a.axisTag, a.minValue, a.defaultValue, a.maxValue) for a in font["fvar"].axes]
    if found_axes != axes:
        problems.append("axes {} != {}".format(found_axes, axes))
    if font["name"].getDebugName(1) != family or font["name"].getDebugName(16) != family:
        problems.append("family name is " + str(font["name"].getDebugName(1)))
    cmap = font.getBestCmap()
    missing = "".join(c for c in REQUIRED_TEXT if ord(c) not in cmap)
    if missing:
        problems.append("missing characters: " + missing)
    size = os.path.getsize(path)
    if size > 1024 * 1024:
        problems.append("larger than 1 MiB")

    # Against the variable sources: a grid over every axis, at and between named instances.
    grid = [{}]
    for tag, minimum, default, maximum in axes:
        values = sorted({minimum, (minimum + default) / 2, default, (default + maximum) / 2, maximum})
        grid = [dict(location, **{tag: v}) for location in grid for v in values]
    worst_source = 0.0
    for location in grid:
        references = [instantiateVariableFont(TTFont(s), dict(location)) for s in sources]
        worst, _ = worst_difference(path, location, references)
        worst_source = max(worst_source, worst)
    # Against the static instances, which also cover the restored characters.
    worst_static = 0.0
    for static_path, location in statics:
        worst, _ = worst_difference(path, location, [TTFont(static_path)])
        worst_static = max(worst_static, worst)
    if worst_source > TOLERANCE_UNITS or worst_static > TOLERANCE_UNITS:
        problems.append("outlines differ from sources by {:.1f} / statics by {:.1f} units"
                        .format(worst_source, worst_static))

    print("{:<18} {:>7} bytes  {} glyphs  {} chars  glyf  axes {}  family '{}'  "
          "max diff: sources {:.2f}, statics {:.2f} units  {}".format(
              os.path.basename(path), size, len(font.getGlyphOrder()), len(cmap),
              " ".join("{}={:g}..{:g}..{:g}".format(*a) for a in found_axes), family,
              worst_source, worst_static, "OK" if not problems else "FAILED: " + "; ".join(problems)))
    return not problems


def static_instances(scratch, package, file_prefix):
    """The upright static TTFs of an @expo-google-fonts package and their weights."""
    root = os.path.join(scratch, "node_modules", "@expo-google-fonts", package)
    statics = []
    for path in sorted(glob.glob(os.path.join(root, "[1-9]00*", file_prefix + "_*.ttf"))):
        style = os.path.basename(os.path.dirname(path))
        if "Italic" not in style:
            statics.append((path, {"wght": float(style[:3])}))
    return statics


def main():
    scratch, out_dir = sys.argv[1], sys.argv[2]
    npm = os.path.join(scratch, "node_modules", "@fontsource-variable")
    inter = os.path.join(scratch, "deb", "usr", "share", "fonts", "truetype", "inter-vf", "Inter-roman.var.ttf")

    def web_subsets(package, axes_name):
        return [os.path.join(npm, package, "files", "{}-{}-{}-normal.woff2".format(package, script, axes_name))
                for script in ("latin", "latin-ext")]

    families = [
        ("Archivo", "Archivo.ttf", web_subsets("archivo", "standard"),
         static_instances(scratch, "archivo", "Archivo"),
         [("wght", 100.0, 400.0, 900.0), ("wdth", 62.0, 100.0, 125.0)]),
        ("Inter", "Inter.ttf", [inter], [],
         [("wght", 100.0, 400.0, 900.0)]),
        ("Space Grotesk", "SpaceGrotesk.ttf", web_subsets("space-grotesk", "wght"),
         static_instances(scratch, "space-grotesk", "SpaceGrotesk"),
         [("wght", 300.0, 400.0, 700.0)]),
        ("JetBrains Mono", "JetBrainsMono.ttf", web_subsets("jetbrains-mono", "wght"),
         static_instances(scratch, "jetbrains-mono", "JetBrainsMono"),
         [("wght", 100.0, 400.0, 800.0)]),
    ]

    ok = True
    for family, file_name, sources, statics, axes in families:
        font = merge_subsets(sources) if len(sources) > 1 else load_fully(sources[0])
        font = make_regular_default(font)
        if statics:
            added, skipped = add_glyphs_from_statics(font, statics)
            print("{}: restored {} characters from static instances".format(family, len(added)))
            if skipped:
                print("{}: skipped (outlines differ between weights): {}".format(
                    family, "".join(chr(c) for c in skipped)))
        font = subset_font(font)
        set_names(font, family)
        font.recalcTimestamp = False  # keep the source's date: reruns give identical files
        out_path = os.path.join(out_dir, file_name)
        font.save(out_path)

    print("Verifying...")
    for family, file_name, sources, statics, axes in families:
        ok = verify(os.path.join(out_dir, file_name), family, axes, sources, statics) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
PYTHON

echo "Building fonts..."
"$PYTHON" build_fonts.py "$SCRATCH" "$OUT_DIR"
echo "Done: $OUT_DIR"
