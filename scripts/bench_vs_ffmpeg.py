#!/usr/bin/env python3
"""Side by side, in one run: the CPU time `cadenzor render` takes at its defaults against FFmpeg
running the chain an engineer might reach for instead (an 8192-tap FIR, a compressor and a
limiter), on the same 60 s of 48 kHz stereo pink noise. The runs alternate so that a busy
machine slows both alike; the table gives each run's CPU seconds (user + system, from the
child's own accounting) and the ratio of the medians (the fastest runs too)."""

import argparse
import math
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave


def write_wav(path, channels, rate, frames):
    """frames: list of per-channel float lists; written as 24-bit PCM."""
    length = len(frames[0])
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(3)
        w.setframerate(rate)
        out = bytearray()
        for i in range(length):
            for ch in range(channels):
                v = max(-1.0, min(1.0, frames[ch][i]))
                out += struct.pack("<i", int(round(v * 8388607)))[:3]
        w.writeframes(bytes(out))


def impulse_response(taps, rate, seed):
    # A decaying noise tail, the shape of a room or a long linear-phase EQ's cost.
    rng = random.Random(seed)
    ir = [rng.gauss(0.0, 1.0) * math.exp(-6.9 * i / taps) for i in range(taps)]
    ir[0] = 4.0
    norm = math.sqrt(sum(x * x for x in ir))
    return [x / norm * 0.9 for x in ir]


def cpu_seconds(cmd):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench-vs-ffmpeg: {' '.join(cmd)} failed:\n{err}")
    return usage.ru_utime + usage.ru_stime, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cadenzor", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--param", action="append", default=[], help="passed to cadenzor render")
    args = parser.parse_args()

    ffmpeg, sox = shutil.which("ffmpeg"), shutil.which("sox")
    if ffmpeg is None or sox is None:
        sys.exit("bench-vs-ffmpeg: ffmpeg or sox is missing (run scripts/setup.sh)")

    rate = 48000
    with tempfile.TemporaryDirectory(prefix="cadenzor-bench-") as tmp:
        music = os.path.join(tmp, "pink.wav")
        ir = os.path.join(tmp, "ir.wav")
        # Independent pink noise per channel, about -20 dBFS RMS.
        subprocess.run([sox, "-q", "-n", "-r", str(rate), "-c", "2", "-b", "24", music,
                        "synth", f"{args.seconds}", "pinknoise", "vol", "0.2"], check=True)
        response = impulse_response(8192, rate, 3)
        write_wav(ir, 2, rate, [response, response])

        cadenzor_cmd = [args.cadenzor, "render", music, os.path.join(tmp, "out.wav")]
        for p in args.param:
            cadenzor_cmd += ["--param", p]
        ffmpeg_cmd = [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
                      "-i", music, "-i", ir, "-filter_complex",
                      "[0:a][1:a]afir=irgain=1,acompressor,alimiter", "-f", "null", "-"]

        rows = []
        for run in range(args.runs):
            c_cpu, c_wall = cpu_seconds(cadenzor_cmd)
            f_cpu, f_wall = cpu_seconds(ffmpeg_cmd)
            rows.append((run + 1, c_cpu, c_wall, f_cpu, f_wall))

    print(f"{args.seconds:.0f} s of 48 kHz stereo pink noise; CPU seconds (user + system)")
    print(f"{'run':>4} {'cadenzor':>10} {'(wall)':>8} {'ffmpeg':>10} {'(wall)':>8} {'ratio':>7}")
    for run, c_cpu, c_wall, f_cpu, f_wall in rows:
        print(f"{run:>4} {c_cpu:>10.2f} {c_wall:>8.2f} {f_cpu:>10.2f} {f_wall:>8.2f} {c_cpu / f_cpu:>7.2f}")
    c_med = statistics.median(r[1] for r in rows)
    f_med = statistics.median(r[3] for r in rows)
    c_min = min(r[1] for r in rows)
    f_min = min(r[3] for r in rows)
    print(f"{'med':>4} {c_med:>10.2f} {'':>8} {f_med:>10.2f} {'':>8} {c_med / f_med:>7.2f}")
    # On a shared machine the fastest run is the one least disturbed.
    print(f"{'min':>4} {c_min:>10.2f} {'':>8} {f_min:>10.2f} {'':>8} {c_min / f_min:>7.2f}")
    print(f"cadenzor / ffmpeg CPU time: {c_med / f_med:.2f} (medians), {c_min / f_min:.2f} (fastest runs)")


if __name__ == "__main__":
    main()
