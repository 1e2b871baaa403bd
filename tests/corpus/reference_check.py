#!/usr/bin/env python3
"""Masters real songs of one corpus toward a reference from the other with
`cadenzor master SONG OUT --reference REF` and judges the masters with meters nobody here wrote:
libebur128 and FFmpeg for loudness and peaks, FFmpeg's band-pass filters for the tone. It fails when

  - the master's loud part (95th percentile of the short-term loudness) lies more than 0.3 LU
    from the reference's, both read by libebur128,
  - a ceiling does not hold: sample peaks above -0.5 dBFS ("Exact"), or a true peak above
    -1.0 dBTP on either meter ("Streaming Safe"),
  - at full match, the root-mean-square difference between the master's and the reference's
    third-octave band levels (40 Hz to 12.5 kHz, level-aligned at 315 Hz-1.25 kHz) is more than
    half of the song's, or no smaller than without any match,
  - a master is not as long as the song, or the band-wise correction moved the full match in
    time: half a second from the middle of the masters at full match and at none (whose chain
    lines up with the song, as other checks show) correlates best at a shift other than none.

It prints, for every pair, the distance before and after and the share of it left.

    python3 reference_check.py --tool build/bin/cadenzor --corpus build/corpus --work /tmp/refcheck

Needs ffmpeg. Standard library only.
"""
import argparse
import concurrent.futures
import json
import math
import operator
import os
import re
import shutil
import subprocess
import sys

import meters

# (song, reference, ceiling): a dark orchestral song toward a bright electronic record, a
# chiptune one toward a bright dance record, and a rock song toward an orchestral one.
PAIRS = [
    ("hedgewars/hell", "calling-bogus", "exact"),
    ("hedgewars/olympics_sd", "brainsukker", "safe"),
    ("stairs", "hedgewars/olympics_sd", "exact"),
]
LOUDNESS_TOLERANCE_LU = 0.3
LARGEST_SHARE_LEFT = 0.5
RATE = 44100
ALIGNMENT_EXCERPT_SECONDS = 0.5
LARGEST_SHIFT = 64
CENTRES_HZ = [40.0, 50.0, 63.0, 80.0, 100.0, 125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0, 630.0, 800.0,
              1000.0, 1250.0, 1600.0, 2000.0, 2500.0, 3150.0, 4000.0, 5000.0, 6300.0, 8000.0, 10000.0, 12500.0]
MIDS = range(CENTRES_HZ.index(315.0), CENTRES_HZ.index(1250.0) + 1)


def band_levels(path):
    """Mean power of the mid signal in each third-octave band, in dB, through two FFmpeg
    band-pass filters in a row per band (Q 4.32, a third of an octave)."""
    branches = len(CENTRES_HZ)
    graph = [f"[0:a]pan=mono|c0=0.5*c0+0.5*c1,aresample=44100,asplit={branches}" + "".join(f"[s{i}]" for i in range(branches))]
    for i, hz in enumerate(CENTRES_HZ):
        graph.append(f"[s{i}]bandpass=f={hz}:width_type=q:w=4.32,bandpass=f={hz}:width_type=q:w=4.32,volumedetect[o{i}]")
    args = ["ffmpeg", "-nostats", "-hide_banner", "-i", path, "-filter_complex", ";".join(graph)]
    for i in range(branches):
        args += ["-map", f"[o{i}]", "-f", "null", "-"]
    text = subprocess.run(args, capture_output=True, text=True, check=True).stderr
    found = {int(m.group(1)): float(m.group(2)) for m in re.finditer(r"Parsed_volumedetect_(\d+) @ [^\]]+\] mean_volume: (-?[\d.]+) dB", text)}
    levels = [found[k] for k in sorted(found)]
    if len(levels) != branches:
        raise RuntimeError(f"{path}: read {len(levels)} band levels of {branches}")
    return levels


def distance(a, b):
    offset = sum(a[k] - b[k] for k in MIDS) / len(MIDS)
    return math.sqrt(sum((x - y - offset) ** 2 for x, y in zip(a, b)) / len(a))


def frames(path):
    return len(meters.decode(path, RATE)) // 2


def mid_excerpt(path, start):
    samples = meters.decode(path, RATE, start, ALIGNMENT_EXCERPT_SECONDS)
    return [0.5 * (samples[2 * i] + samples[2 * i + 1]) for i in range(len(samples) // 2)]


def best_shift(song, master):
    """The shift in samples, within LARGEST_SHIFT either way, at which the master's excerpt
    correlates best with the song's."""
    inner = song[LARGEST_SHIFT:len(song) - LARGEST_SHIFT]
    def correlation(shift):
        return sum(map(operator.mul, inner, master[LARGEST_SHIFT + shift:LARGEST_SHIFT + shift + len(inner)]))
    return max(range(-LARGEST_SHIFT, LARGEST_SHIFT + 1), key=correlation)


def master(tool, corpus, work, song, reference, ceiling, match):
    stem = f"{song.replace('/', '-')}-to-{reference.replace('/', '-')}-{match}"
    out = os.path.join(work, stem + ".wav")
    run = subprocess.run([tool, "master", os.path.join(corpus, song + ".ogg"), out, "--reference",
                          os.path.join(corpus, reference + ".ogg"), "--ceiling", ceiling, "--match", match,
                          "--report", os.path.join(work, stem + ".json"),
                           "--no-delivery-check"], capture_output=True, text=True)
    if run.returncode != 0:
        return {"error": run.stderr.strip()}
    return {"out": out, "lib": meters.libebur128(out, RATE), "ff": meters.ffmpeg_ebur128(out), "bands": band_levels(out),
            "frames": frames(out)}


def measure_input(corpus, name):
    path = os.path.join(corpus, name + ".ogg")
    return {"lib": meters.libebur128(path, RATE), "bands": band_levels(path), "frames": frames(path)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    names = sorted({n for s, r, _ in PAIRS for n in (s, r)})
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        inputs = dict(zip(names, pool.map(lambda n: measure_input(args.corpus, n), names)))
        jobs = [(s, r, c, m) for s, r, c in PAIRS for m in ("100", "0")]
        masters = dict(zip(jobs, pool.map(lambda j: master(args.tool, args.corpus, args.work, *j), jobs)))

    failures = []
    print(f"{'song':<22} {'reference':<22} {'song LP':>8} {'ref LP':>7} {'master LP':>9} {'TP':>6} "
          f"{'tone before':>11} {'at 0 %':>7} {'at 100 %':>8} {'left':>5}")
    for song, reference, ceiling in PAIRS:
        full, none = masters[(song, reference, ceiling, "100")], masters[(song, reference, ceiling, "0")]
        where = f"{song} -> {reference}"
        if "error" in full or "error" in none:
            failures.append(f"{where}: {full.get('error') or none.get('error')}")
            continue
        ref = inputs[reference]
        before = distance(inputs[song]["bands"], ref["bands"])
        after_none = distance(none["bands"], ref["bands"])
        after = distance(full["bands"], ref["bands"])
        true_peak = max(full["lib"]["true_peak"], full["ff"]["true_peak"])
        print(f"{song:<22} {reference:<22} {inputs[song]['lib']['loud_part']:>8.2f} {ref['lib']['loud_part']:>7.2f} "
              f"{full['lib']['loud_part']:>9.2f} {true_peak:>6.2f} {before:>11.2f} {after_none:>7.2f} {after:>8.2f} "
              f"{after / before:>5.2f}")

        for m in (full, none):
            miss = m["lib"]["loud_part"] - ref["lib"]["loud_part"]
            if abs(miss) > LOUDNESS_TOLERANCE_LU:
                failures.append(f"{where}: loud part {m['lib']['loud_part']:.2f} LUFS, {miss:+.2f} LU from the reference's")
            if ceiling == "safe":
                for meter, value in (("FFmpeg", m["ff"]["true_peak"]), ("libebur128", m["lib"]["true_peak"])):
                    if value > -1.0:
                        failures.append(f"{where}: true peak {value:.2f} dBTP on {meter}, over -1.0 dBTP")
            elif m["lib"]["sample_peak"] > -0.5 + 0.005:
                failures.append(f"{where}: sample peak {m['lib']['sample_peak']:.2f} dBFS, over -0.5 dBFS")
        if after > LARGEST_SHARE_LEFT * before:
            failures.append(f"{where}: tone distance {before:.2f} dB before, {after:.2f} dB at full match")
        for m in (full, none):
            if m["frames"] != inputs[song]["frames"]:
                failures.append(f"{where}: {m['frames']} samples in the master, {inputs[song]['frames']} in the song")
        middle = round(full["frames"] / 2 / RATE)  # a whole second: FFmpeg starts there on the sample
        shift = best_shift(mid_excerpt(none["out"], middle), mid_excerpt(full["out"], middle))
        if shift != 0:
            failures.append(f"{where}: the master at full match lies {shift} samples off the one without")
        if after >= after_none:
            failures.append(f"{where}: tone distance {after:.2f} dB at full match, {after_none:.2f} dB without")

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
