#!/usr/bin/env python3
"""Masters real songs with `cadenzor master` at both ceilings, checks each master with
`cadenzor check`, and holds what the check says against FFmpeg's own command line:

- every encoding's true peak agrees with `ffmpeg -c:a ENCODER -b:a RATE` (AAC with `-aac_pns 0`,
  as the check encodes it) followed by FFmpeg's
  ebur128 filter (peak=true) on the decoded stream, and the file's own with ebur128 on the file;
- the exit status is 1 exactly when a reading is flagged (above -1 dBTP), else 0;
- a "Streaming Safe -1 dBTP" master is within -1 dBTP as delivered, lossless;
- the `delivery` section of the master's report holds the same figures as the check.

    delivery_check.py --tool build/bin/cadenzor --corpus build/corpus --work build/corpus-delivery [--jobs 2]

Prints the delivery table it measured; exits 1 when any of the above does not hold.
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import meters  # noqa: E402

# Dense electronic, a calmer piece, and an orchestral one from the other corpus.
TRACKS = ["brainsukker", "stairs", "hedgewars/Castle"]
CEILINGS = ["exact", "safe"]
# What FFmpeg's command line runs for each encoding the check makes.
# (The check's AAC substitutes no noise for bands, as Apple's encoder does not at that rate.)
ENCODINGS = {"aac": ("aac", "256k", "adts", ".aac", ["-aac_pns", "0"]), "opus": ("libopus", "160k", "ogg", ".ogg", []),
             "mp3": ("libmp3lame", "320k", "mp3", ".mp3", [])}
# ebur128 prints a tenth of a dB; the two resample differently for the reading.
AGREEMENT_DB = 0.25
LIMIT_DBTP = -1.0


def ffmpeg_round_trip_peak(master, encoding, work):
    encoder, rate, container, extension, options = ENCODINGS[encoding]
    encoded = os.path.splitext(master)[0] + "-" + encoding + extension
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", master, "-c:a", encoder, "-b:a", rate] + options
                   + ["-f", container, encoded], check=True)
    try:
        return meters.ffmpeg_ebur128(encoded)["true_peak"]
    finally:
        os.remove(encoded)


def master_and_check(tool, song, work, ceiling):
    stem = f"{os.path.basename(os.path.splitext(song)[0])}-{ceiling}"
    out = os.path.join(work, stem + ".wav")
    report = os.path.join(work, stem + ".json")
    run = subprocess.run([tool, "master", song, out, "--ceiling", ceiling, "--report", report], capture_output=True, text=True)
    if run.returncode != 0:
        return {"stem": stem, "error": run.stderr.strip()}
    check = subprocess.run([tool, "check", out, "--json"], capture_output=True, text=True)
    result = {"stem": stem, "ceiling": ceiling, "status": check.returncode}
    try:
        result["check"] = json.loads(check.stdout)
    except json.JSONDecodeError:
        result["error"] = f"check exited {check.returncode}: {check.stderr.strip()}"
        return result
    with open(report) as f:
        result["report"] = json.load(f)
    result["ffmpeg"] = {e["id"]: ffmpeg_round_trip_peak(out, e["id"], work)
                        for e in result["check"]["encodings"] if e["id"] in ENCODINGS and e["checked"]}
    result["ffmpeg"]["lossless"] = meters.ffmpeg_ebur128(out)["true_peak"]
    os.remove(out)
    return result


def judge(r):
    problems = []
    c = r["check"]
    flagged = any(e.get("flagged") for e in c["encodings"])
    if c["flagged"] != flagged:
        problems.append(f"says flagged={c['flagged']} but its readings say {flagged}")
    if r["status"] != (1 if flagged else 0):
        problems.append(f"exit status {r['status']} with flagged={flagged}")
    for e in c["encodings"]:
        if not e["checked"]:
            problems.append(f"{e['id']} not checked: {e['unavailable']}")
            continue
        if e["flagged"] != (e["truePeakDbtp"] > LIMIT_DBTP):
            problems.append(f"{e['id']}: {e['truePeakDbtp']} dBTP but flagged={e['flagged']}")
        theirs = r["ffmpeg"].get(e["id"])
        if theirs is not None and abs(e["truePeakDbtp"] - theirs) > AGREEMENT_DB:
            problems.append(f"{e['id']}: the check reads {e['truePeakDbtp']:.2f} dBTP, FFmpeg {theirs:.2f} dBTP")
    lossless = next(e for e in c["encodings"] if e["id"] == "lossless")
    if r["ceiling"] == "safe" and lossless["truePeakDbtp"] > LIMIT_DBTP + 0.05:
        problems.append(f"a safe master reads {lossless['truePeakDbtp']} dBTP as delivered")
    section = dict(r["report"].get("delivery") or {})
    mine = dict(c)
    section.pop("file", None)
    mine.pop("file", None)
    if section != mine:
        problems.append("the report's delivery section differs from the check")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--tracks", nargs="*", default=TRACKS)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    jobs = [(os.path.join(args.corpus, t + ".ogg"), ceiling) for t in args.tracks for ceiling in CEILINGS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(lambda j: master_and_check(args.tool, j[0], args.work, j[1]), jobs))

    header = (f"{'master':<22} {'LUFS':>6} {'Spotify':>8} {'Apple':>6} {'YouTube':>8} {'lossless':>9} {'AAC':>6} {'Opus':>6} "
              f"{'MP3':>6} {'FFmpeg AAC/Opus/MP3':>20} {'ceiling':>8} {'exit':>4}")
    print(header)
    print("-" * len(header))
    failures = []
    for r in results:
        if "error" in r:
            failures.append(f"{r['stem']}: {r['error']}")
            print(f"{r['stem']:<22} failed: {r['error']}")
            continue
        c = r["check"]
        gain = {s["id"]: s["gainDb"] for s in c["services"]}
        peak = {e["id"]: e.get("truePeakDbtp", float("nan")) for e in c["encodings"]}
        ff = "/".join(f"{r['ffmpeg'].get(k, float('nan')):+.1f}" for k in ("aac", "opus", "mp3"))
        ceiling = c["suggestedCeilingDbtp"]
        print(f"{r['stem']:<22} {c['integratedLufs']:>6.1f} {gain['spotify']:>+8.1f} {gain['appleMusic']:>+6.1f} "
              f"{gain['youtube']:>+8.1f} {peak['lossless']:>+9.2f} {peak['aac']:>+6.2f} {peak['opus']:>+6.2f} {peak['mp3']:>+6.2f} "
              f"{ff:>20} {('-' if ceiling is None else f'{ceiling:.1f}'):>8} {r['status']:>4}")
        failures += [f"{r['stem']}: {p}" for p in judge(r)]

    print()
    if failures:
        print("not as the check says:")
        for f in failures:
            print("  " + f)
        return 1
    print(f"{len(results)} masters checked, all as FFmpeg reads them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
