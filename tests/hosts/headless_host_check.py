#!/usr/bin/python3
"""A host started without a display (DISPLAY unset: a headless render, a service, a shell over
ssh) loads the plug-in and processes audio: the plug-in must open no connection to any X server.
Were it to reach for display :0 anyway, it would depend on a server that belongs to someone else,
and Xlib ends the whole host when that server goes away (seen in the middle of Ardour's exports).

The check runs in a network namespace of its own (unprivileged, through unshare), where it
listens on the socket Xlib tries first for display :0 (the abstract /tmp/.X11-unix/X0), and runs
the hosting tests there with DISPLAY unset, those that open no editor:

    headless_host_check.py build/CadenzorHostTests

Exits 77 when this machine allows no such namespace (unprivileged user namespaces off)."""
import os
import select
import socket
import subprocess
import sys

SKIP = 77
# Every hosting test that processes audio and shows no window: LV2 through lilv (no framework in
# the host, so any connection is the plug-in's), VST3 through the framework's own hosting.
TESTS = "Lv2Host.*:Vst3Host.*-Vst3Host.Editor*"
# Xlib looks for a local display in the abstract socket namespace first; inside a network
# namespace of our own that name is free, whatever servers this machine runs.
DISPLAY_ZERO = "\0/tmp/.X11-unix/X0"


def inside(host_tests):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(DISPLAY_ZERO)
    listener.listen(16)
    env = {name: value for name, value in os.environ.items() if name != "DISPLAY"}
    run = subprocess.Popen([host_tests, f"--gtest_filter={TESTS}"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    connections = 0
    output = []
    # Reading the output and answering the listener in one loop: neither may block the other.
    while True:
        ready, _, _ = select.select([listener, run.stdout], [], [], 1.0)
        if listener in ready:
            connection, _ = listener.accept()
            connection.close()  # no X server here: the client's display stays closed
            connections += 1
        if run.stdout in ready:
            chunk = os.read(run.stdout.fileno(), 65536)
            if not chunk:
                break
            output.append(chunk)
    run.wait()
    text = b"".join(output).decode(errors="replace")
    summary = [line for line in text.splitlines() if line.startswith(("[  PASSED", "[  FAILED", "[==========]"))]
    print("\n".join(summary))
    print(f"connections to display :0 with DISPLAY unset: {connections}")
    if run.returncode != 0:
        print(text[-4000:])
        print(f"headless_host_check: the hosting tests failed without a display (exit {run.returncode})")
        return 1
    if connections:
        print("headless_host_check: the plug-in opened a display although the host has none")
        return 1
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        return inside(sys.argv[2])
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "--net", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"headless_host_check: no network namespace of our own here ({probe.stderr.strip()}); skipped")
        return SKIP
    return subprocess.run(["unshare", "--user", "--map-root-user", "--net", sys.executable, os.path.abspath(__file__),
                           "--inside", os.path.abspath(sys.argv[1])]).returncode


if __name__ == "__main__":
    sys.exit(main())
