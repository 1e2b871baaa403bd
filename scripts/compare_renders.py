"""Compares two folders of renders made by compare-renders.sh, file by file and sample by sample."""
import array
import math
import os
import struct
import sys


def read_wav(path):
    """Samples of a PCM or IEEE-float WAV as floats in [-1, 1], interleaved."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        values = array.array("f", samples)
        return list(values), channels, rate
    if tag == 1 and bits == 24:
        out = []
        for i in range(0, len(samples) - 2, 3):
            v = int.from_bytes(samples[i:i + 3], "little", signed=True)
            out.append(v / 8388608.0)
        return out, channels, rate
    if tag == 1 and bits == 16:
        return [v / 32768.0 for v in array.array("h", samples)], channels, rate
    raise ValueError(f"{path}: unsupported WAV format {fmt}")


def main(dir_a, dir_b, tolerance):
    names = sorted(n for n in os.listdir(dir_a) if n.endswith(".wav"))
    if not names:
        print(f"no renders in {dir_a}")
        return 2
    worst_all, failed = 0.0, False
    print(f"{'render':40} {'samples':>10} {'max |diff|':>12} {'dBFS':>8}")
    for name in names:
        path_b = os.path.join(dir_b, name)
        if not os.path.exists(path_b):
            print(f"{name:40} missing in {dir_b}")
            failed = True
            continue
        a, ca, ra = read_wav(os.path.join(dir_a, name))
        b, cb, rb = read_wav(path_b)
        if (ca, ra, len(a)) != (cb, rb, len(b)):
            print(f"{name:40} differs in shape: {ca} ch {ra} Hz {len(a)} vs {cb} ch {rb} Hz {len(b)}")
            failed = True
            continue
        worst = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
        if any(math.isnan(x) for x in b):
            worst = math.inf
        worst_all = max(worst_all, worst)
        db = "-inf" if worst == 0 else f"{20 * math.log10(worst):.1f}"
        print(f"{name:40} {len(a):>10} {worst:>12.3g} {db:>8}")
        failed |= worst > tolerance
    print(f"largest difference {worst_all:.3g} (tolerance {tolerance:g}): {'DIFFERENT' if failed else 'same'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], float(sys.argv[3])))
