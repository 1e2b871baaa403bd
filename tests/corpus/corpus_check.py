#!/usr/bin/env python3
"""Masters real songs with `cadenzor master` at every target and both ceilings, and every song of
both corpora at the loudest target with the streaming-safe ceiling (the hardest test of it: bright,
clipped material is where meters disagree most between samples), and judges the results with
meters nobody here wrote (FFmpeg's ebur128 filter and libebur128):

- "Streaming Safe -1 dBTP": true peak at or below -1.0 dBTP on both meters;
- "Exact -0.5 dBFS": sample peaks at or below -0.5 dBFS;
- the loud part of the master (95th percentile of the short-term loudness) within 0.3 LU of
  the target the user chose.

    corpus_check.py --tool build/bin/cadenzor --corpus build/corpus --work build/corpus-check [--jobs 2]
                    [--sweep-targets club signature streaming]

Prints the table it measured; exits 1 when any promise is broken.
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import meters  # noqa: E402

# A handful of full mixes of different kinds: dense electronic, industrial, rock, a calmer piece,
# and from the second corpus orchestral, world, ambient and rock game music.
TRACKS = ["brainsukker", "chaos-fog", "infight", "stairs",
          "hedgewars/Castle", "hedgewars/oriental", "hedgewars/Nature", "hedgewars/Rock"]
TARGETS = {"club": -8.0, "signature": -9.4, "streaming": -14.0}
CEILINGS = {"exact": -0.5, "safe": -1.0}
LOUD_PART_TOLERANCE = 0.3
# The tool masters songs at 22.05 kHz and above; the corpus has one at 11025 Hz.
LOWEST_RATE = 22050


def every_song(corpus):
    """Every song of both corpora the tool takes, as names relative to the corpus folder."""
    names = []
    for folder in ("", "hedgewars"):
        for f in sorted(os.listdir(os.path.join(corpus, folder))):
            if not f.endswith(".ogg"):
                continue
            path = os.path.join(corpus, folder, f)
            rate = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate",
                                   "-of", "default=noprint_wrappers=1:nokey=1", path], capture_output=True, text=True, check=True).stdout.strip()
            if int(rate) >= LOWEST_RATE:
                names.append(os.path.join(folder, f[:-len(".ogg")]))
    return names


def master(tool, song, work, target, ceiling):
    stem = f"{os.path.basename(os.path.dirname(song))}-{os.path.splitext(os.path.basename(song))[0]}-{target}-{ceiling}"
    out = os.path.join(work, stem + ".wav")
    report = os.path.join(work, stem + ".json")
    run = subprocess.run([tool, "master", song, out, "--target", target, "--ceiling", ceiling, "--report", report,
                          "--no-delivery-check"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return {"song": song, "target": target, "ceiling": ceiling, "error": run.stderr.strip()}
    with open(report) as f:
        r = json.load(f)
    rate = int(r["sampleRate"])
    lib = meters.libebur128(out, rate)
    ff = meters.ffmpeg_ebur128(out)
    os.remove(out)
    return {"song": song, "target": target, "ceiling": ceiling, "lib": lib, "ff": ff, "report": r}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--tracks", nargs="*", default=TRACKS)
    parser.add_argument("--sweep-targets", nargs="*", default=["club"], choices=list(TARGETS),
                        help="the targets at which every song is mastered with the streaming-safe ceiling")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    jobs = [(os.path.join(args.corpus, t + ".ogg"), target, ceiling)
            for t in args.tracks for target in TARGETS for ceiling in CEILINGS]
    jobs += [(os.path.join(args.corpus, t + ".ogg"), target, "safe")
             for t in every_song(args.corpus) for target in args.sweep_targets
             if (os.path.join(args.corpus, t + ".ogg"), target, "safe") not in jobs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(lambda j: master(args.tool, j[0], args.work, j[1], j[2]), jobs))

    failures = []
    header = (f"{'track':<26} {'target':<10} {'ceiling':<8} {'loud part':>9} {'miss':>6} {'TP ffmpeg':>9} "
              f"{'TP libebur':>10} {'sample pk':>9} {'passes':>6} {'low':>5} {'high':>5} {'tilt':>5}")
    print(header)
    print("-" * len(header))
    for r in results:
        name = os.path.relpath(os.path.splitext(r["song"])[0], args.corpus)
        if "error" in r:
            failures.append(f"{name} {r['target']} {r['ceiling']}: {r['error']}")
            print(f"{name:<26} {r['target']:<10} {r['ceiling']:<8} failed: {r['error']}")
            continue
        lib, ff, rep = r["lib"], r["ff"], r["report"]
        target = TARGETS[r["target"]]
        miss = lib["loud_part"] - target
        tone = rep["tone"]
        print(f"{name:<26} {r['target']:<10} {r['ceiling']:<8} {lib['loud_part']:>9.2f} {miss:>+6.2f} "
              f"{ff['true_peak']:>9.2f} {lib['true_peak']:>10.2f} {lib['sample_peak']:>9.2f} {rep['passes']:>6} "
              f"{tone['lowDb']:>+5.1f} {tone['highDb']:>+5.1f} {tone['tiltDb']:>+5.1f}")
        where = f"{name} {r['target']} {r['ceiling']}"
        # The sweep is there for the ceiling; the loud part is judged on the chosen tracks.
        judge_loudness = os.path.relpath(os.path.splitext(r["song"])[0], args.corpus) in args.tracks
        if judge_loudness and abs(miss) > LOUD_PART_TOLERANCE:
            failures.append(f"{where}: loud part {lib['loud_part']:.2f} LUFS, {miss:+.2f} LU off the target {target}")
        if r["ceiling"] == "safe":
            for meter, value in (("FFmpeg", ff["true_peak"]), ("libebur128", lib["true_peak"])):
                if value > CEILINGS["safe"]:
                    failures.append(f"{where}: true peak {value:.2f} dBTP on {meter}, over -1.0 dBTP")
        elif lib["sample_peak"] > CEILINGS["exact"] + 0.005:
            failures.append(f"{where}: sample peak {lib['sample_peak']:.2f} dBFS, over -0.5 dBFS")

    print()
    if failures:
        print("broken promises:")
        for f in failures:
            print("  " + f)
        print(f"0 passed, {len(failures)} failed")
        return 1
    print(f"{len(results)} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
