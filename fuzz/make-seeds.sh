#!/usr/bin/env bash
# Writes starting corpora for the fuzz targets into fuzz/corpus/ (not kept in the repository):
# page messages from the protocol, one saved state, and short files of every reference type made
# with Debian's ffmpeg, each behind the byte that selects its extension in FuzzReferenceFile.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${1:-$HERE/corpus}"
mkdir -p "$OUT/ui" "$OUT/state" "$OUT/reference"

i=0
while IFS= read -r message; do
    [ -n "$message" ] && printf '%s' "$message" > "$OUT/ui/seed$((i++))"
done <<'MESSAGES'
{"t":"ready"}
[{"t":"ready"},{"t":"begin","id":"amount"},{"t":"set","id":"amount","v":42},{"t":"end","id":"amount"}]
[{"t":"set","id":"target","v":2},{"t":"set","id":"ref","v":"1"},{"t":"resize","w":792}]
[{"t":"master"},{"t":"cancel"},{"t":"ui","data":"{\"snap\":\"A\",\"speed\":1}"},{"t":"loadRef"}]
{"t":"resize","w":1e400}
MESSAGES

# The framework's XML-in-binary blob: magic, little-endian length, XML text and its terminator.
state_seed() { # name xml
    {
        printf 'VC2!'
        python3 -c "import struct,sys; sys.stdout.buffer.write(struct.pack('<I', ${#2} + 1))"
        printf '%s\0' "$2"
    } > "$OUT/state/$1"
}
state_seed seed0 '<?xml version="1.0" encoding="UTF-8"?><Cadenzor ui="{&quot;snap&quot;:&quot;B&quot;}"><PARAM id="amount" value="25.0"/><PARAM id="target" value="2.0"/></Cadenzor>'

# Damaged values a project file may carry: not numbers, infinite, far beyond any range, exponents
# longer than an int.
n=1
for value in nan -inf 1e400 1e4294967297 -2.5e-99999999999999999999 123456789012345678901234567890; do
    state_seed "seed$((n++))" "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Cadenzor ui=\"\"><PARAM id=\"amount\" value=\"$value\"/><PARAM id=\"autoGain\" value=\"$value\"/><PARAM id=\"width\" value=\"$value\"/></Cadenzor>"
done

# Selector bytes: 0 .wav, 1 .aiff, 3 .flac, 4 .ogg, 5 .mp3, 6 .m4a
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
make_reference() { # selector extension codec [ffmpeg arguments...]
    local selector="$1" extension="$2" codec="$3"; shift 3
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=1.2" -ac 2 -c:a "$codec" "$@" "$tmp/seed$extension"
    { printf "\\x$(printf '%02x' "$selector")"; cat "$tmp/seed$extension"; } > "$OUT/reference/seed-$codec$extension"
}
make_reference 0 .wav pcm_s16le
make_reference 0 .wav pcm_f32le
make_reference 1 .aiff pcm_s16be
make_reference 3 .flac flac
make_reference 4 .ogg libvorbis
make_reference 5 .mp3 libmp3lame -b:a 32k
make_reference 6 .m4a aac -b:a 32k
make_reference 6 .m4a alac
echo "Seeds in $OUT"
