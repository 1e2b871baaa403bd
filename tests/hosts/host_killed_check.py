#!/usr/bin/env python3
"""Kills a host while the plug-in's window is open, as a crash or a force-quit does, and checks
that every process the window started ends within two seconds and that nothing is left in the
temporary folder.

The hosts: the Standalone (the web view's engine is the Standalone's own executable started
again) and a VST3 host process (CadenzorHostTests holding the editor open, where the engine is
started through the framework's launcher). Each is killed with SIGKILL and with SIGTERM.

This script makes itself a child subreaper, so the orphans of a killed host become its own
children: it can see them, and reap them once they end.

    host_killed_check.py --standalone PATH --vst3-host PATH
"""

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ENGINE_MARK = b"--juce-gtkwebkitfork-child"
SETTLE_TIMEOUT_S = 60.0
END_WITHIN_S = 2.0


def become_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def process_table():
    """pid -> (parent pid, start time, state, command line) of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
            with open(f"/proc/{name}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        table[int(name)] = (int(fields[1]), int(fields[19]), fields[0].decode(), cmdline)
    return table


def descendants(root):
    """(pid, start time, command line) of every process below root."""
    table = process_table()
    found, frontier = [], [root]
    while frontier:
        parent = frontier.pop()
        for pid, (ppid, start, _, cmdline) in table.items():
            if ppid == parent:
                found.append((pid, start, cmdline))
                frontier.append(pid)
    return found


def still_running(process):
    pid, start, _ = process
    entry = process_table().get(pid)
    # Gone, or a zombie (it runs nothing), or the number reused by another process.
    return entry is not None and entry[1] == start and entry[2] != "Z"


def reap_children():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def wait_for_engine(host, timeout):
    """The host's processes once its web engine runs (the engine and WebKit's own helpers)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if host.poll() is not None:
            raise RuntimeError(f"the host ended by itself with status {host.returncode}")
        processes = descendants(host.pid)
        if any(ENGINE_MARK in p[2] for p in processes) and any(b"WebKitWebProcess" in p[2] for p in processes):
            time.sleep(1.5)  # let the page load, so the engine is busy when the host dies
            return descendants(host.pid)
        time.sleep(0.1)
    raise RuntimeError("the web engine never started")


def check(name, command, sig, scratch):
    home = os.path.join(scratch, "home")
    tmp = os.path.join(scratch, "tmp")
    for folder in (home, tmp):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    env = dict(os.environ, HOME=home, TMPDIR=tmp, XDG_CONFIG_HOME=os.path.join(home, ".config"))

    host = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        processes = wait_for_engine(host, SETTLE_TIMEOUT_S)
    except RuntimeError as error:
        host.kill()
        host.wait()
        return [f"{name}: {error}"]

    os.kill(host.pid, sig)
    host.wait()
    killed_at = time.monotonic()

    left = processes
    while left and time.monotonic() - killed_at < END_WITHIN_S:
        reap_children()
        time.sleep(0.05)
        left = [p for p in left if still_running(p)]
    reap_children()

    failures = []
    for pid, _, cmdline in left:
        shown = cmdline.replace(b"\0", b" ").decode(errors="replace")[:120]
        failures.append(f"{name}, {signal.Signals(sig).name}: pid {pid} still running {END_WITHIN_S} s after its host died: {shown}")
        os.kill(pid, signal.SIGKILL)
    reap_children()

    leftovers = os.listdir(tmp)
    if leftovers:
        failures.append(f"{name}, {signal.Signals(sig).name}: left in the temporary folder: {leftovers}")

    print(f"{name:12} {signal.Signals(sig).name:8} {len(processes)} processes, "
          f"{'all ended' if not left else f'{len(left)} left'}, temporary folder {'empty' if not leftovers else 'not empty'}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--standalone", required=True)
    parser.add_argument("--vst3-host", required=True)
    args = parser.parse_args()

    become_subreaper()
    hosts = [
        ("Standalone", [args.standalone]),
        ("VST3 host", [args.vst3_host, "--gtest_also_run_disabled_tests",
                       "--gtest_filter=EditorInAVst3Host.DISABLED_KeepsTheEditorOpenUntilKilled"]),
    ]
    failures = []
    with tempfile.TemporaryDirectory(prefix="cadenzor-kill-") as scratch:
        for name, command in hosts:
            for sig in (signal.SIGKILL, signal.SIGTERM):
                failures += check(name, command, sig, scratch)

    for failure in failures:
        print("FAIL:", failure)
    print("every process ended with its host" if not failures else f"{len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
