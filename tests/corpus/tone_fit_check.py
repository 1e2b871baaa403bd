#!/usr/bin/env python3
"""Checks the listening pass's tone fit on real music with the command-line tool.

Takes a few well-balanced songs from the nexuiz-music corpus (scripts/corpus.sh), cuts the loud
part of each, and masters it as it is and with a low or a high shelf of known size added. A fit
worth having leaves balanced songs nearly alone and follows a shelf with a correction of the
opposite sign and of the size the shelf predicts, so the script fails when:

  - an unshelved song gets a low or high correction beyond 2.5 dB or a tilt beyond 1.5 dB,
  - a shelf moves a correction the wrong way, or more than 0.4 dB away from the move the shelf's
    own response predicts,
  - more than one result in six sits at a limit of the fit.

    python3 tone_fit_check.py --tool build/bin/cadenzor --corpus build/corpus --work /tmp/tonefit

Needs ffmpeg. Standard library only.
"""
import argparse
import cmath
import concurrent.futures
import json
import math
import os
import shutil
import subprocess
import sys

RATE = 44100.0
CLIP_SECONDS = 40.0
FRAME = 4096

# Songs near the middle of the corpus's tonal spread, dark and bright ones both, each with the
# second at which the tool, left to itself, starts listening to it (a second before its loud part).
TRACKS = [
    ("sixtyfour_revisited", 8.5),
    ("stairs", 20.8),
    ("ninesix", 3.2),
    ("northern-lights", 53.3),
]

# Balanced means within 5 dB of the target shape at either end; the fit applies half of that.
BALANCED_LOW_HIGH_DB = 2.5
BALANCED_TILT_DB = 1.5
# A shelf's own response predicts the move to within a few hundredths of a dB on these songs; the
# margin leaves room for how the song's energy spreads inside each band.
MOVE_TOLERANCE_DB = 0.4
SHELF_DB = 6.0
LOW_SHELF_HZ = 100.0
HIGH_SHELF_HZ = 6000.0
LIMITS = {"low": 3.0, "high": 3.0, "tilt": 2.0}

# ISO third-octave centres, the band layout the listening pass measures in.
BAND_CENTRES_HZ = [
    20.0, 25.0, 31.5, 40.0, 50.0, 63.0, 80.0, 100.0, 125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0, 630.0,
    800.0, 1000.0, 1250.0, 1600.0, 2000.0, 2500.0, 3150.0, 4000.0, 5000.0, 6300.0, 8000.0, 10000.0, 12500.0,
    16000.0, 20000.0,
]
HALF_WIDTH = 1.122462048309373


def band_bins(centre):
    lo = math.floor(centre / HALF_WIDTH * FRAME / RATE)
    if lo < 2:
        lo = 1
    hi = math.ceil(centre * HALF_WIDTH * FRAME / RATE)
    hi = min(max(hi, lo + 1), FRAME // 2)
    return lo, hi


def shelf(kind, centre, gain_db):
    """Cookbook shelf with slope 1, normalised so a0 = 1."""
    a = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * math.pi * centre / RATE
    cw, sw = math.cos(w0), math.sin(w0)
    s = 2.0 * math.sqrt(a) * sw / 2.0 * math.sqrt(2.0)
    if kind == "low":
        b = [a * ((a + 1) - (a - 1) * cw + s), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - s)]
        d = [(a + 1) + (a - 1) * cw + s, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - s]
    else:
        b = [a * ((a + 1) + (a - 1) * cw + s), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - s)]
        d = [(a + 1) - (a - 1) * cw + s, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - s]
    return [x / d[0] for x in b], [x / d[0] for x in d]


def predicted_moves(b, a):
    """How far the shelf should move low, high and tilt: minus half its mean gain per group."""
    def power(k):
        z = cmath.exp(-2j * math.pi * k / FRAME)
        return abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)) ** 2

    gains = []
    for centre in BAND_CENTRES_HZ:
        lo, hi = band_bins(centre)
        gains.append(10.0 * math.log10(sum(power(k) for k in range(lo, hi)) / (hi - lo)))

    def mean(first, last):
        return sum(gains[first:last + 1]) / (last - first + 1)

    mids = mean(12, 18)
    return {
        "low": -0.5 * (mean(3, 7) - mids),
        "high": -0.5 * (mean(25, 28) - mids),
        "tilt": -0.5 * (mean(20, 24) - mean(8, 12)),
    }


def make_clip(source, start, out, filt=None):
    # The clip is turned down so a boosting shelf cannot push it past full scale.
    chain = "volume=-6dB"
    if filt is not None:
        b, a = filt
        coefficients = ":".join(f"{n}={v:.17g}" for n, v in zip(("b0", "b1", "b2", "a0", "a1", "a2"), b + a))
        chain = f"biquad={coefficients}:precision=f64," + chain
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", f"{start}", "-t", f"{CLIP_SECONDS}", "-i", source,
                    "-af", chain, "-ac", "2", "-ar", f"{int(RATE)}", "-c:a", "pcm_f32le", out], check=True)


def master(tool, clip):
    stem = os.path.splitext(clip)[0]
    report = stem + ".json"
    result = subprocess.run([tool, "master", clip, stem + ".out.wav", "--listen-from", "0", "--single-pass", "--report", report],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"cadenzor master failed on {clip}: {result.stderr.strip()[-400:]}")
    with open(report) as f:
        tone = json.load(f)["tone"]
    for audio in (clip, stem + ".out.wav"):
        os.remove(audio)  # 40 s of float stereo each: only the reports are worth keeping
    return {"low": tone["lowDb"], "high": tone["highDb"], "tilt": tone["tiltDb"]}


def pinned(tone):
    return any(abs(tone[k]) >= LIMITS[k] - 0.01 for k in LIMITS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()

    for program in (args.tool, "ffmpeg"):
        if shutil.which(program) is None:
            print(f"tone_fit_check: cannot run '{program}'", file=sys.stderr)
            return 2
    os.makedirs(args.work, exist_ok=True)
    sources = {name: os.path.join(args.corpus, name + ".ogg") for name, _ in TRACKS}
    missing = [p for p in sources.values() if not os.path.isfile(p)]
    if missing:
        print("tone_fit_check: corpus tracks missing: " + ", ".join(missing), file=sys.stderr)
        return 2

    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs))

    def run(name, start, variant, filt):
        clip = os.path.join(args.work, f"{name}.{variant}.wav")
        make_clip(sources[name], start, clip, filt)
        return master(args.tool, clip)

    plain = {name: pool.submit(run, name, start, "plain", None) for name, start in TRACKS}
    plain = {name: job.result() for name, job in plain.items()}

    # Each shelf points the song across the target, so its correction stays inside the limits and
    # the whole move shows; which way that is depends on the song and covers both signs.
    jobs = []
    for name, start in TRACKS:
        for kind, centre in (("low", LOW_SHELF_HZ), ("high", HIGH_SHELF_HZ)):
            gain = SHELF_DB if plain[name][kind] > 0.0 else -SHELF_DB
            filt = shelf(kind, centre, gain)
            variant = f"{kind}{gain:+.0f}"
            jobs.append((name, variant, kind, predicted_moves(*filt), pool.submit(run, name, start, variant, filt)))

    failures = []
    results = list(plain.values())
    print(f"{'track':22s} {'variant':8s} {'low':>6s} {'high':>6s} {'tilt':>6s}   expected low/high/tilt")
    for name, _ in TRACKS:
        tone = plain[name]
        print(f"{name:22s} {'plain':8s} {tone['low']:+6.2f} {tone['high']:+6.2f} {tone['tilt']:+6.2f}")
        for key, bound in (("low", BALANCED_LOW_HIGH_DB), ("high", BALANCED_LOW_HIGH_DB), ("tilt", BALANCED_TILT_DB)):
            if abs(tone[key]) > bound:
                failures.append(f"{name}: unshelved {key} {tone[key]:+.2f} dB is beyond {bound} dB")

    for name, variant, kind, moves, job in jobs:
        tone = job.result()
        results.append(tone)
        base = plain[name]
        expected = {k: max(-LIMITS[k], min(LIMITS[k], base[k] + moves[k])) for k in LIMITS}
        print(f"{name:22s} {variant:8s} {tone['low']:+6.2f} {tone['high']:+6.2f} {tone['tilt']:+6.2f}   "
              f"{expected['low']:+.2f} / {expected['high']:+.2f} / {expected['tilt']:+.2f}")
        moved = tone[kind] - base[kind]
        if moved * moves[kind] <= 0.0:
            failures.append(f"{name} {variant}: {kind} moved {moved:+.2f} dB, the shelf calls for {moves[kind]:+.2f}")
        for key in LIMITS:
            if abs(tone[key] - expected[key]) > MOVE_TOLERANCE_DB:
                failures.append(f"{name} {variant}: {key} {tone[key]:+.2f} dB, expected {expected[key]:+.2f}")
    pool.shutdown()

    pins = sum(pinned(t) for t in results)
    print(f"{pins} of {len(results)} results at a limit")
    if pins > len(results) // 6:
        failures.append(f"{pins} of {len(results)} results sit at a limit of the fit")

    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
