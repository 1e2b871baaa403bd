#!/usr/bin/env python3
"""What the open editor costs in CPU: the sum of user and system time of every process of the
window, over a measuring interval after a settling time, as a percentage of one core.

Cases (all at the editor's default 960 x 660):
  webkit-idle   the built Standalone with its editor open, no audio playing, under its own Xvfb:
                the host, its web engine child (--juce-gtkwebkitfork-child), WebKitWebProcess and
                WebKitNetworkProcess
  webkit-play   the same editor in CadenzorEditorLoad, which plays the demo clip in a loop through
                the processor at real time (a Standalone under Xvfb has no sound card to play on)
  webkit-stop   CadenzorEditorLoad with nothing playing, to set beside webkit-play
  chrome-idle   the page in headless Chromium (--disable-gpu) fed the frames of a stopped transport
  chrome-play   the same fed moving spectra and music levels
A benchmark: it prints a table and asserts nothing.

    scripts/editor-cpu.py [--build build] [--settle 15] [--measure 10] [--cases a,b,...]
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")
ALL_CASES = ["webkit-idle", "webkit-play", "webkit-stop", "chrome-idle", "chrome-play"]


def process_table():
    """pid -> (parent pid, start time, user + system ticks, name) of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                # Chromium rewrites its command line as one string, so it is searched as bytes.
                cmdline = f.read()
        except OSError:
            continue
        name = stat[stat.find(b"(") + 1:stat.rfind(b")")].decode(errors="replace")
        fields = stat[stat.rfind(b")") + 2:].split()
        if b"--juce-gtkwebkitfork-child" in cmdline:
            name = "web engine child"
        elif b"--type=" in cmdline:
            name = "chromium " + cmdline.split(b"--type=")[1].replace(b"\0", b" ").split(b" ")[0].decode()
        table[int(entry)] = (int(fields[1]), int(fields[19]), int(fields[11]) + int(fields[12]), name)
    return table


def tree(root, table, include_root=True):
    """(pid, start time) -> (ticks, name) of root and everything below it."""
    found = {}
    frontier = [root]
    if include_root and root in table:
        found[(root, table[root][1])] = (table[root][2], table[root][3])
    while frontier:
        parent = frontier.pop()
        for pid, (ppid, start, ticks, name) in table.items():
            if ppid == parent:
                found[(pid, start)] = (ticks, name)
                frontier.append(pid)
    return found


def measure(root, settle, seconds, include_root=True):
    """Per-process-name CPU in % of one core over `seconds`, after `settle`."""
    time.sleep(settle)
    before = tree(root, process_table(), include_root)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = tree(root, process_table(), include_root)
    elapsed = time.monotonic() - t0
    by_name = {}
    for key, (ticks, name) in after.items():
        used = ticks - before.get(key, (0, name))[0]
        by_name[name] = by_name.get(name, 0) + used
    return {name: 100.0 * used / TICKS / elapsed for name, used in by_name.items()}


class Display:
    """A private Xvfb, so no other window shares the screen with the editor."""

    def __enter__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                       pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.server.terminate()
        self.server.wait()


def stop(process):
    """Ends a program started here and everything in its process group."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def run_webkit(command, settle, seconds, home):
    with Display() as display:
        env = dict(os.environ, DISPLAY=display.name, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        env.pop("WAYLAND_DISPLAY", None)
        process = subprocess.Popen(command, env=env, start_new_session=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return measure(process.pid, settle, seconds)
        finally:
            stop(process)


def run_chromium(mode, settle, seconds):
    page_dir = os.path.join(ROOT, "tests", "page")
    process = subprocess.Popen(["node", "bench/editor-page.mjs", mode, str(int(settle + seconds + 30))], cwd=page_dir,
                               start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        line = process.stdout.readline()
        if b"ready" not in line:
            raise RuntimeError("the page did not open in Chromium")
        # The browser's processes only: node, which serves the page, stands in for the plug-in.
        return measure(process.pid, settle, seconds, include_root=False)
    finally:
        stop(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--settle", type=float, default=15.0)
    parser.add_argument("--measure", type=float, default=10.0)
    parser.add_argument("--cases", default=",".join(ALL_CASES))
    args = parser.parse_args()

    standalone = os.path.join(args.build, "Cadenzor_artefacts", "Release", "Standalone", "Cadenzor")
    load = os.path.join(args.build, "CadenzorEditorLoad")
    cases = [c for c in args.cases.split(",") if c]
    for case in cases:
        if case not in ALL_CASES:
            sys.exit(f"editor-cpu: unknown case {case}; known: {', '.join(ALL_CASES)}")

    home = os.path.join(args.build, "editor-cpu-home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    lifetime = str(int(args.settle + args.measure + 30))
    results = []
    for case in cases:
        if case == "webkit-idle":
            shares = run_webkit([standalone], args.settle, args.measure, home)
        elif case == "webkit-play":
            shares = run_webkit([load, "--play", lifetime], args.settle, args.measure, home)
        elif case == "webkit-stop":
            shares = run_webkit([load, "--idle", lifetime], args.settle, args.measure, home)
        else:
            shares = run_chromium(case.split("-")[1], args.settle, args.measure)
        results.append((case, shares))
        print(f"editor-cpu: {case}: {sum(shares.values()):.0f} %", file=sys.stderr, flush=True)

    print(f"Editor CPU at 960 x 660, % of one core (user + system over {args.measure:g} s after {args.settle:g} s)")
    # Other work on the machine inflates these figures (shared caches and cores): compare tables
    # taken at a similar load.
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the end")
    print(f"{'case':<13} {'total':>6}  processes")
    for case, shares in results:
        parts = ", ".join(f"{name} {value:.0f}" for name, value in sorted(shares.items(), key=lambda kv: -kv[1]) if value >= 0.5)
        print(f"{case:<13} {sum(shares.values()):>6.0f}  {parts}")


if __name__ == "__main__":
    main()
