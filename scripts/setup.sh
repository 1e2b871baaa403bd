#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Idempotent: packages already present and a JUCE already unpacked are skipped.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="$ROOT/.deps"
JUCE_VERSION="8.0.6"
JUCEAIDE_VERSION="7.0.5"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config git patch xvfb xauth clang-format-14
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    liblilv-dev lv2-dev libebur128-dev ffmpeg sox nexuiz-music hedgewars-data
    chromium python3-gi python3-gi-cairo gir1.2-webkit2-4.1
    libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
    ardour python3-numpy
    # the Debian package and its checks; ladspa.h for building pluginval (a test tool)
    dpkg-dev file lintian ladspa-sdk
)
# The page's browser tests run on Node; a machine that has its own Node keeps it.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# JUCE 8 module sources and CMake scripts come from Debian "trixie"; its juceaide binary needs a
# newer glibc than Debian 12 has, so juceaide is taken from Debian 12's own JUCE 7 package (its
# binarydata command is the one the build uses, and it is compatible).
if [ -n "${CADENZOR_JUCE_DIR:-}" ]; then
    echo "setup: using the JUCE checkout at $CADENZOR_JUCE_DIR"
    exit 0
fi

# The framework's own faults are mended by the patches in patches/juce (each says what it fixes),
# applied to the unpacked modules; changing a patch unpacks and patches afresh.
PATCHES=("$ROOT"/patches/juce/*.patch)
PATCHES_ID="$(cat "${PATCHES[@]}" | sha256sum | cut -c1-12)"
STAMP="$DEPS/juce/.complete-$JUCE_VERSION-$JUCEAIDE_VERSION-$PATCHES_ID"
if [ -f "$STAMP" ]; then
    exit 0
fi

DEBS="$DEPS/juce-debs"
if ! ls "$DEBS"/juce-modules-source_"$JUCE_VERSION"*.deb "$DEBS"/juce-modules-source-data_"$JUCE_VERSION"*.deb \
        "$DEBS"/juce-modules-source_"$JUCEAIDE_VERSION"*.deb >/dev/null 2>&1; then
    echo "setup: fetching JUCE $JUCE_VERSION sources and juceaide $JUCEAIDE_VERSION"
    WORK="$(mktemp -d)"
    trap 'rm -rf "$WORK"' EXIT
    chmod 755 "$WORK"   # apt's sandbox user must be able to write the downloads

    # Reuse the machine's own Debian mirror for the trixie lists.
    URI="$(grep -hE '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n1 | awk '{print $2}')"
    if [ -z "$URI" ]; then
        URI="$(grep -hE '^\s*deb\s' /etc/apt/sources.list 2>/dev/null | grep -v security | head -n1 | awk '{print $2}')"
    fi
    URI="${URI:-http://deb.debian.org/debian}"

    mkdir -p "$WORK/sources.list.d" "$WORK/lists/partial" "$WORK/cache/archives/partial"
    cat > "$WORK/sources.list.d/trixie.sources" <<SRC
Types: deb
URIs: $URI
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC

    APT_TRIXIE=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$WORK/sources.list.d"
                -o "Dir::State::Lists=$WORK/lists" -o "Dir::Cache=$WORK/cache" -o Dir::State::status=/dev/null
                -o APT::Sandbox::User=root)

    (
        cd "$WORK"
        apt-get "${APT_TRIXIE[@]}" update -qq
        apt-get "${APT_TRIXIE[@]}" download -qq "juce-modules-source-data=$JUCE_VERSION*" "juce-modules-source=$JUCE_VERSION*"
        # juceaide from Debian 12 itself
        apt-get -o APT::Sandbox::User=root download -qq "juce-modules-source=$JUCEAIDE_VERSION*"
    )
    mkdir -p "$DEBS"
    mv "$WORK"/*.deb "$DEBS"/
fi

rm -rf "$DEPS/juce"
mkdir -p "$DEPS/juce/trixie" "$DEPS/juce/bookworm"
for deb in "$DEBS"/juce-modules-source*_"$JUCE_VERSION"*.deb; do dpkg -x "$deb" "$DEPS/juce/trixie"; done
dpkg -x "$DEBS"/juce-modules-source_"$JUCEAIDE_VERSION"*.deb "$DEPS/juce/bookworm"

MODULES="$DEPS/juce/trixie/usr/share/juce/modules"
for patch in "${PATCHES[@]}"; do
    patch -d "$MODULES" -p1 --forward --quiet --no-backup-if-mismatch < "$patch" \
        || { echo "setup: $(basename "$patch") does not apply to JUCE $JUCE_VERSION" >&2; exit 1; }
done

test -d "$MODULES/juce_core"
test -f "$DEPS/juce/trixie/usr/lib/x86_64-linux-gnu/cmake/JUCE-$JUCE_VERSION/JUCEUtils.cmake"
test -x "$DEPS/juce/bookworm/usr/lib/x86_64-linux-gnu/juce/juceaide"
touch "$STAMP"
echo "setup: JUCE ready in $DEPS/juce (patched: $(cd "$ROOT/patches/juce" && echo *.patch))"
