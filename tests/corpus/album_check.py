#!/usr/bin/env python3
"""Masters a small album of real songs with `cadenzor master --album` and judges it with
libebur128 and FFmpeg, meters nobody here wrote. It fails when

  - the loudest song's loud part (95th percentile of the short-term loudness) lies more than
    0.3 LU from the target,
  - another song's distance to the loudest, after, differs by more than 0.5 LU from its
    distance in the input, or, for a song more than 8 LU under the loudest, from 8 LU,
  - a sample peak goes over the Exact ceiling of -0.5 dBFS, or a true peak over -1.0 dBTP on
    either meter with Streaming Safe,
  - the songs were not all mastered with the same tone.

    python3 album_check.py --tool build/bin/cadenzor --corpus build/corpus --work /tmp/albumcheck

Needs ffmpeg. Standard library only.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

import meters

# hedgewars-data: a loud orchestral theme, a chiptune, a quieter dark piece and an ambient one
# far under the rest.
SONGS = ["hedgewars/olympics_sd", "hedgewars/main_theme", "hedgewars/hell", "hedgewars/Nature"]
TARGETS = {"signature": -9.4, "streaming": -14.0}
FLOOR_LU = 8.0
LOUDEST_TOLERANCE_LU = 0.3
DISTANCE_TOLERANCE_LU = 0.5


def check(tool, corpus, work, target, ceiling, failures):
    out = os.path.join(work, f"{target}-{ceiling}")
    os.makedirs(out)
    report = os.path.join(work, f"{target}-{ceiling}.json")
    songs = [os.path.join(corpus, s + ".ogg") for s in SONGS]
    run = subprocess.run([tool, "master", "--album"] + songs + [out, "--target", target, "--ceiling", ceiling,
                          "--match", "100", "--jobs", "2", "--report", report], capture_output=True, text=True)
    print(run.stdout)
    if run.returncode != 0:
        failures.append(f"{target} {ceiling}: exit {run.returncode}: {run.stderr.strip()}")
        return
    r = json.load(open(report))

    before = {s: meters.libebur128(p, 44100) for s, p in zip(SONGS, songs)}
    after = {s: meters.libebur128(os.path.join(out, os.path.basename(s) + ".wav"), 44100) for s in SONGS}
    ff = {s: meters.ffmpeg_ebur128(os.path.join(out, os.path.basename(s) + ".wav")) for s in SONGS}
    loudest = max(SONGS, key=lambda s: before[s]["loud_part"])
    print(f"{'song':<24} {'before':>7} {'offset':>7} {'after':>7} {'offset':>7} {'expected':>8} {'TP lib':>7} {'TP ff':>7} {'peak':>6}")
    for s in SONGS:
        offset_before = before[s]["loud_part"] - before[loudest]["loud_part"]
        offset_after = after[s]["loud_part"] - after[loudest]["loud_part"]
        expected = max(offset_before, -FLOOR_LU)
        print(f"{s:<24} {before[s]['loud_part']:>7.2f} {offset_before:>+7.2f} {after[s]['loud_part']:>7.2f} "
              f"{offset_after:>+7.2f} {expected:>+8.2f} {after[s]['true_peak']:>7.2f} {ff[s]['true_peak']:>7.2f} "
              f"{after[s]['sample_peak']:>6.2f}")
        where = f"{target} {ceiling} {s}"
        if s == loudest and abs(after[s]["loud_part"] - TARGETS[target]) > LOUDEST_TOLERANCE_LU:
            failures.append(f"{where}: the loudest at {after[s]['loud_part']:.2f} LUFS, target {TARGETS[target]}")
        if abs(offset_after - expected) > DISTANCE_TOLERANCE_LU:
            failures.append(f"{where}: {offset_after:+.2f} LU from the loudest, should be {expected:+.2f}")
        if ceiling == "safe":
            for meter, value in (("FFmpeg", ff[s]["true_peak"]), ("libebur128", after[s]["true_peak"])):
                if value > -1.0:
                    failures.append(f"{where}: true peak {value:.2f} dBTP on {meter}, over -1.0 dBTP")
        elif after[s]["sample_peak"] > -0.5 + 0.005:
            failures.append(f"{where}: sample peak {after[s]['sample_peak']:.2f} dBFS, over -0.5 dBFS")
    tones = {json.dumps(song["tone"], sort_keys=True) for song in r["songs"]}
    if len(tones) != 1 or json.dumps(r["tone"], sort_keys=True) not in tones:
        failures.append(f"{target} {ceiling}: the songs were mastered with different tones: {tones}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = []
    check(args.tool, args.corpus, args.work, "signature", "exact", failures)
    check(args.tool, args.corpus, args.work, "streaming", "safe", failures)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
