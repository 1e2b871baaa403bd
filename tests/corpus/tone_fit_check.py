#!/usr/bin/env python3
"""Checks the listening pass's tone fit on real music with the command-line tool.

Masters every song of both corpora (scripts/corpus.sh: nexuiz-music's electronic, rock and
industrial soundtracks as NAME.ogg, hedgewars-data's orchestral, world, ambient, rock and
chiptune ones as hedgewars/NAME.ogg) the way the plug-in's button does, listening to the loud
part, and reads the three fitted corrections. Then it cuts that loud part of a few balanced songs
of both kinds and masters it as it is and with a low or a high shelf of known size added. A fit
worth having leaves balanced songs nearly alone, follows a shelf with a correction of the
opposite sign and of the size the shelf predicts, and says something about most songs instead
of sitting at its limits, so the script fails when:

  - a balanced song gets a low or high correction beyond 1.5 dB or a tilt beyond 1 dB (the
    fit meets a song half-way that near the target, so it lies within 3 dB and 2 dB of it),
  - a shelf moves a correction the wrong way, or more than 0.4 dB away from the move the shelf's
    own response predicts,
  - more than a third of all corrections over all songs of both corpora sit at a limit.

    python3 tone_fit_check.py --tool build/bin/cadenzor --corpus build/corpus --work /tmp/tonefit

Needs ffmpeg and ffprobe. Standard library only.
"""
import argparse
import cmath
import concurrent.futures
import glob
import json
import math
import os
import shutil
import statistics
import subprocess
import sys

RATE = 44100.0
CLIP_SECONDS = 40.0
FRAME = 4096
# Below this rate a song has no 6.3-12.5 kHz band to fit (nexuiz's thunder.ogg is an 11 kHz jingle).
LOWEST_FITTED_RATE = 32000

# Songs near the middle of the two corpora's tonal spread, dark and bright ones both.
BALANCED = [
    "sixtyfour_revisited",
    "stairs",
    "ninesix",
    "brokenlight",
    "hedgewars/Castle",
    "hedgewars/Brick",
    "hedgewars/main_theme",
]

BALANCED_LOW_HIGH_DB = 1.5
BALANCED_TILT_DB = 1.0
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


def correction_for(distance, limit):
    """The fit's correction for a song `distance` dB below the target: half-way for the first
    limit's worth of distance, a quarter of the way beyond it, at most the limit."""
    d = abs(distance)
    eased = 0.5 * d if d <= limit else 0.5 * limit + 0.25 * (d - limit)
    return math.copysign(min(eased, limit), distance)


def distance_for(correction, limit):
    """The distance a correction below its limit was fitted from."""
    c = abs(correction)
    d = 2.0 * c if c <= 0.5 * limit else limit + 4.0 * (c - 0.5 * limit)
    return math.copysign(d, correction)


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


def distance_moves(b, a):
    """How far the shelf moves the song from the target in what each correction compares."""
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
        "low": -(mean(3, 7) - mids),
        "high": -(mean(25, 28) - mids),
        "tilt": -(mean(20, 24) - mean(8, 12)),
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


def master(tool, source, stem, extra):
    """Masters `source` with the plug-in's button; returns the report, keeping only it."""
    report = stem + ".json"
    out = stem + ".out.wav"
    result = subprocess.run([tool, "master", source, out, "--single-pass", "--report", report, "--no-delivery-check"] + extra,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"cadenzor master failed on {source}: {result.stderr.strip()[-400:]}")
    os.remove(out)
    with open(report) as f:
        return json.load(f)


def probe(path):
    """The sample rate and the length in seconds of an audio file."""
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=sample_rate:format=duration", "-of", "json", path],
                            capture_output=True, text=True, check=True)
    info = json.loads(result.stdout)
    return int(info["streams"][0]["sample_rate"]), float(info["format"]["duration"])


def tone_of(report):
    tone = report["tone"]
    return {"low": tone["lowDb"], "high": tone["highDb"], "tilt": tone["tiltDb"]}


def at_limit(tone):
    return [k for k in LIMITS if abs(tone[k]) >= LIMITS[k] - 0.01]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()

    for program in (args.tool, "ffmpeg", "ffprobe"):
        if shutil.which(program) is None:
            print(f"tone_fit_check: cannot run '{program}'", file=sys.stderr)
            return 2
    os.makedirs(args.work, exist_ok=True)
    songs = sorted(os.path.relpath(p, args.corpus)[:-4] for p in glob.glob(os.path.join(args.corpus, "*.ogg")))
    songs += sorted(os.path.relpath(p, args.corpus)[:-4]
                    for p in glob.glob(os.path.join(args.corpus, "hedgewars", "*.ogg")))
    missing = [name for name in BALANCED if name not in songs]
    if not any(s.startswith("hedgewars/") for s in songs) or missing:
        print("tone_fit_check: corpus incomplete (run scripts/corpus.sh); missing: " + ", ".join(missing or ["hedgewars/"]),
              file=sys.stderr)
        return 2

    def source(name):
        return os.path.join(args.corpus, name + ".ogg")

    def stem(name, variant):
        return os.path.join(args.work, name.replace("/", "_") + "." + variant)

    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs))

    probed = {name: probe(source(name)) for name in songs}
    skipped = [name for name in songs if probed[name][0] < LOWEST_FITTED_RATE]
    songs = [name for name in songs if name not in skipped]

    # The whole song, listened to where the tool would press the button: just before its loud part.
    whole = {name: pool.submit(master, args.tool, source(name), stem(name, "song"), []) for name in songs}
    whole = {name: job.result() for name, job in whole.items()}

    def run_clip(name, start, variant, filt):
        clip = stem(name, variant) + ".wav"
        make_clip(source(name), start, clip, filt)
        try:
            return tone_of(master(args.tool, clip, stem(name, variant), ["--listen-from", "0"]))
        finally:
            os.remove(clip)  # 40 s of float stereo: only the reports are worth keeping

    # A loud part near the end of a short song is cut from a little earlier, so the clip holds it.
    starts = {name: max(0.0, min(whole[name]["listenFromSeconds"], probed[name][1] - CLIP_SECONDS)) for name in BALANCED}
    plain = {name: pool.submit(run_clip, name, starts[name], "plain", None) for name in BALANCED}
    plain = {name: job.result() for name, job in plain.items()}

    # Each shelf points the song across the target, so its correction stays inside the limits and
    # the whole move shows; which way that is depends on the song and covers both signs.
    jobs = []
    for name in BALANCED:
        for kind, centre in (("low", LOW_SHELF_HZ), ("high", HIGH_SHELF_HZ)):
            gain = SHELF_DB if plain[name][kind] > 0.0 else -SHELF_DB
            filt = shelf(kind, centre, gain)
            variant = f"{kind}{gain:+.0f}"
            jobs.append((name, variant, kind, distance_moves(*filt), pool.submit(run_clip, name, starts[name], variant, filt)))

    failures = []
    fitted = {}
    pins = {"nexuiz": [0, 0], "hedgewars": [0, 0]}
    print(f"{'song':28s} {'listen':>6s} {'low':>6s} {'high':>6s} {'tilt':>6s}  at a limit")
    for name in skipped:
        print(f"{name:28s} skipped: sampled too low to have an air band to fit")
    for name in songs:
        report = whole[name]
        tone = fitted[name] = tone_of(report)
        limited = at_limit(tone)
        corpus = "hedgewars" if name.startswith("hedgewars/") else "nexuiz"
        pins[corpus][0] += len(limited)
        pins[corpus][1] += len(LIMITS)
        print(f"{name:28s} {report['listenFromSeconds']:6.1f} {tone['low']:+6.2f} {tone['high']:+6.2f} "
              f"{tone['tilt']:+6.2f}  {' '.join(limited)}")

    for corpus, (count, total) in pins.items():
        names = [n for n in fitted if n.startswith("hedgewars/") == (corpus == "hedgewars")]
        medians = {k: statistics.median(fitted[n][k] for n in names) for k in LIMITS}
        print(f"{corpus}: {count} of {total} corrections at a limit; median low {medians['low']:+.2f}, "
              f"high {medians['high']:+.2f}, tilt {medians['tilt']:+.2f}")
    count = sum(p[0] for p in pins.values())
    total = sum(p[1] for p in pins.values())
    print(f"both: {count} of {total} corrections at a limit")
    if 3 * count > total:
        failures.append(f"{count} of {total} corrections sit at a limit of the fit, more than a third")

    for name in BALANCED:
        tone = fitted[name]
        for key, bound in (("low", BALANCED_LOW_HIGH_DB), ("high", BALANCED_LOW_HIGH_DB), ("tilt", BALANCED_TILT_DB)):
            if abs(tone[key]) > bound:
                failures.append(f"{name}: balanced, yet {key} {tone[key]:+.2f} dB is beyond {bound} dB")

    print(f"\n{'loud part of':28s} {'variant':8s} {'low':>6s} {'high':>6s} {'tilt':>6s}   expected low/high/tilt")
    for name in BALANCED:
        tone = plain[name]
        print(f"{name:28s} {'plain':8s} {tone['low']:+6.2f} {tone['high']:+6.2f} {tone['tilt']:+6.2f}")
    for name, variant, kind, moves, job in jobs:
        tone = job.result()
        base = plain[name]
        expected = {k: correction_for(distance_for(base[k], LIMITS[k]) + moves[k], LIMITS[k]) for k in LIMITS}
        print(f"{name:28s} {variant:8s} {tone['low']:+6.2f} {tone['high']:+6.2f} {tone['tilt']:+6.2f}   "
              f"{expected['low']:+.2f} / {expected['high']:+.2f} / {expected['tilt']:+.2f}")
        moved = tone[kind] - base[kind]
        if moved * moves[kind] <= 0.0:
            failures.append(f"{name} {variant}: {kind} moved {moved:+.2f} dB, the shelf calls for the other way")
        for key in LIMITS:
            if abs(tone[key] - expected[key]) > MOVE_TOLERANCE_DB:
                failures.append(f"{name} {variant}: {key} {tone[key]:+.2f} dB, expected {expected[key]:+.2f}")
    pool.shutdown()

    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
