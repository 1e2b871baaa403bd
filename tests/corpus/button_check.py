#!/usr/bin/env python3
"""Masters every song of the corpus exactly as "Click To Master Now!" does (`cadenzor master
--single-pass`: one listen, the refined gain, one render) at every target and both ceilings, and
judges the loud part (the 95th percentile of the short-term loudness every 100 ms) of the stretch
the button listened to, in the master, with a meter nobody here wrote: within 0.5 LU of the
target the page shows.

The whole master's loud part is measured and printed beside it, with the gap between the song's
own loud part and that of the stretch heard (in the song as it came in), but not judged: the
button hears 30 s, and a song whose loudest 30 s stand above or below its loud part as a whole,
or whose other loud passages the dynamics treat otherwise, can only be landed by the tool's loop
over the whole song (the corpus promises check judges that one).

The loud part is judged by libebur128; FFmpeg's ebur128 filter agrees within 0.06 LU, and only
prints tenths (--meters both measures every master with both, and both true-peak meters too, and
prints the largest disagreements). True and sample peaks are printed, not judged: the ceilings'
promises are the corpus promises check's.

    button_check.py --tool build/bin/cadenzor --corpus build/corpus --work build/corpus-button
                    [--jobs N] [--closed-loop] [--json FILE] [--meters one|both]

A song below the tool's lowest rate is resampled to 44.1 kHz first, as the tool's message asks.
--closed-loop masters with the tool's own loop over the whole song instead, for comparison, and
judges the whole master's loud part.
Prints the table it measured; exits 1 when any promise is broken.
"""
import argparse
import concurrent.futures
import glob
import json
import math
import os
import re
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import meters  # noqa: E402

TARGETS = {"club": -8.0, "signature": -9.4, "streaming": -14.0}
CEILINGS = {"exact": -0.5, "safe": -1.0}
LOUD_PART_TOLERANCE = 0.5
LOWEST_RATE = 22050


def songs(corpus):
    found = sorted(glob.glob(os.path.join(corpus, "*.ogg"))) + sorted(glob.glob(os.path.join(corpus, "hedgewars", "*.ogg")))
    return [(os.path.relpath(path, corpus)[:-4], path) for path in found]


def rate_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate",
                          "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    return int(out.strip().split(",")[0])


def playable(name, path, work):
    """The song at a rate the tool takes: as it is, or resampled to 44.1 kHz."""
    if rate_of(path) >= LOWEST_RATE:
        return path
    resampled = os.path.join(work, name.replace("/", "_") + "-44k.wav")
    if not os.path.exists(resampled):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", path, "-ar", "44100", "-c:a", "pcm_f32le", resampled], check=True)
    return resampled


def ffmpeg_loud_part(path):
    """95th percentile of FFmpeg's short-term loudness, every 100 ms once a full 3 s window exists."""
    text = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af", "ebur128", "-f", "null", "-"],
                          capture_output=True, text=True).stderr
    values = []
    for m in re.finditer(r"t:\s*([\d.]+)\s.*?S:\s*(-?[\d.]+|-inf|nan)", text):
        t = float(m.group(1))
        if t + 1e-6 < 3.0:
            continue
        s = m.group(2)
        values.append(-70.0 if s in ("-inf", "nan") else max(float(s), -70.0))
    return meters.percentile95(values)


def heard_stretch(path, work, report):
    """What the button listened to in `path`: from where it started for as long as the listen
    played, on from the start when the song ended first, as the tool loops it."""
    start = report["listenFromSeconds"]
    seconds = report.get("listenedForSeconds", report["listenSeconds"])  # older tools did not say
    out = os.path.join(work, f"heard-{os.getpid()}-{threading.get_ident()}.wav")
    graph = (f"[0]asplit[x][y];[x]atrim=start={start},asetpts=PTS-STARTPTS[a];[y]atrim=end={seconds}[b];"
             f"[a][b]concat=n=2:v=0:a=1,atrim=end={seconds}")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", path, "-filter_complex", graph, "-c:a", "pcm_f32le", out],
                   check=True)
    return out


def master(tool, name, song, work, target, ceiling, closed_loop, both):
    stem = f"{name.replace('/', '_')}-{target}-{ceiling}"
    out = os.path.join(work, stem + ".wav")
    report = os.path.join(work, stem + ".json")
    command = [tool, "master", song, out, "--target", target, "--ceiling", ceiling, "--report", report,
               "--no-delivery-check"]
    if not closed_loop:
        command.append("--single-pass")
    run = subprocess.run(command, capture_output=True, text=True)
    result = {"song": name, "target": target, "ceiling": ceiling}
    if run.returncode != 0:
        result["error"] = run.stderr.strip()
        return result
    with open(report) as f:
        r = json.load(f)
    rate = int(r["sampleRate"])
    lib = meters.libebur128(out, rate)
    heard = meters.libebur128(heard_stretch(out, work, r), rate)["loud_part"]
    heard_in = meters.libebur128(heard_stretch(song, work, r), rate)["loud_part"]
    result.update(loud_part=lib["loud_part"], heard_loud_part=heard, heard_input_loud_part=heard_in,
                  true_peak=lib["true_peak"], sample_peak=lib["sample_peak"], passes=r["passes"],
                  fitted_gain=r["fittedGainDb"], correction=r["gainCorrectionDb"], listen_from=r["listenFromSeconds"])
    if both:
        result.update(loud_part_ffmpeg=ffmpeg_loud_part(out), true_peak_ffmpeg=meters.ffmpeg_ebur128(out)["true_peak"])
    os.remove(out)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--closed-loop", action="store_true")
    parser.add_argument("--meters", choices=["one", "both"], default="one")
    parser.add_argument("--json")
    parser.add_argument("--songs", nargs="*", help="names as NAME or hedgewars/NAME; default every song")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    chosen = [(n, p) for n, p in songs(args.corpus) if not args.songs or n in args.songs]
    if not chosen:
        print(f"no songs in {args.corpus}")
        return 1
    playing = {n: playable(n, p, args.work) for n, p in chosen}
    jobs = [(n, playing[n], target, ceiling) for n, _ in chosen for target in TARGETS for ceiling in CEILINGS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        song_loud_part = dict(zip(playing, pool.map(lambda path: meters.libebur128(path, rate_of(path))["loud_part"],
                                                     playing.values())))
        results = list(pool.map(lambda j: master(args.tool, j[0], j[1], args.work, j[2], j[3], args.closed_loop,
                                                 args.meters == "both"), jobs))
    for r in results:
        if "error" not in r:
            r["input_loud_part"] = song_loud_part[r["song"]]
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)

    failures = []
    header = (f"{'song':<26} {'target':<10} {'ceiling':<8} {'loud part':>9} {'miss':>6} {'heard':>6} "
              f"{'song gap':>8} {'true pk':>7} {'sample pk':>9} {'gain':>6} {'passes':>6}")
    print(header)
    print("-" * len(header))
    for r in results:
        where = f"{r['song']} {r['target']} {r['ceiling']}"
        if "error" in r:
            failures.append(f"{where}: {r['error']}")
            print(f"{r['song']:<26} {r['target']:<10} {r['ceiling']:<8} failed: {r['error']}")
            continue
        target = TARGETS[r["target"]]
        miss = r["loud_part"] - target
        heard_miss = r["heard_loud_part"] - target
        # How much louder the song's loud part is than that of the stretch the button heard.
        gap = r["input_loud_part"] - r["heard_input_loud_part"]
        print(f"{r['song']:<26} {r['target']:<10} {r['ceiling']:<8} {r['loud_part']:>9.2f} {miss:>+6.2f} "
              f"{heard_miss:>+6.2f} {gap:>+8.2f} {r['true_peak']:>7.2f} {r['sample_peak']:>9.2f} "
              f"{r['fitted_gain'] + r['correction']:>+6.1f} {r['passes']:>6}")
        if args.closed_loop and abs(miss) > LOUD_PART_TOLERANCE:
            failures.append(f"{where}: loud part {r['loud_part']:.2f} LUFS, {miss:+.2f} LU off the target {target}")
        if abs(heard_miss) > LOUD_PART_TOLERANCE and not args.closed_loop:
            failures.append(f"{where}: the stretch the button heard has its loud part at {r['heard_loud_part']:.2f} LUFS, "
                            f"{heard_miss:+.2f} LU off the target {target}")

    measured = [r for r in results if "error" not in r]
    misses = sorted(abs(r["loud_part"] - TARGETS[r["target"]]) for r in measured)
    if misses:
        heard = sorted(abs(r["heard_loud_part"] - TARGETS[r["target"]]) for r in measured)
        print(f"\nloud part miss, whole master: median {misses[len(misses) // 2]:.2f} LU, largest {misses[-1]:.2f} LU, "
              f"{sum(m > LOUD_PART_TOLERANCE for m in misses)} of {len(misses)} over {LOUD_PART_TOLERANCE} LU")
        print(f"loud part miss, stretch heard: median {heard[len(heard) // 2]:.2f} LU, largest {heard[-1]:.2f} LU")
    if args.meters == "both" and measured:
        lp = max(abs(r["loud_part"] - r["loud_part_ffmpeg"]) for r in measured)
        tp = max(abs(r["true_peak"] - r["true_peak_ffmpeg"]) for r in measured
                 if r["ceiling"] == "safe" and math.isfinite(r["true_peak_ffmpeg"]))
        print(f"meters: loud part libebur128 vs FFmpeg differ by at most {lp:.3f} LU; at the safe ceiling, "
              f"true peak by at most {tp:.3f} dB")

    print()
    if failures:
        print("broken promises:")
        for f in failures:
            print("  " + f)
        broken = len({f.split(":")[0] for f in failures})
        print(f"{len(results) - broken} passed, {broken} failed")
        return 1
    print(f"{len(results)} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
