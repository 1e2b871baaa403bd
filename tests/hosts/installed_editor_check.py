#!/usr/bin/env python3
"""The Standalone as a user installs it: unpacks the Debian package into a throw-away root, starts
the installed Standalone on a virtual display of its own with the web engine's development links
refused (as on a desktop with the runtime packages only), and looks at its window: the page must
be drawn, not a blank one. The screenshot is kept for a person to look at.

    installed_editor_check.py --deb cadenzor_X_amd64.deb --shim libCadenzorRefuseLibraries.so \
        --refuse libwebkit2gtk-4.1.so,... --screenshot out.png
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

ENGINE_MARK = b"--juce-gtkwebkitfork-child"


def alive(pid):
    """Running, not a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except OSError:
        return False


def own_display():
    """Starts an Xvfb that picks a free display itself and points DISPLAY at it. The check reads
    the whole screen, so a window another test opens on a shared display would be judged too."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    if not number:
        server.kill()
        raise SystemExit("FAIL: Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    os.environ.pop("WAYLAND_DISPLAY", None)
    return server


def children_of(root):
    found, frontier = [], [root]
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat", "rb") as f:
                    stat = f.read()
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    table[int(name)] = (int(stat[stat.rfind(b")") + 2:].split()[1]), f.read())
            except OSError:
                pass
    while frontier:
        parent = frontier.pop()
        for pid, (ppid, cmdline) in table.items():
            if ppid == parent:
                found.append((pid, cmdline))
                frontier.append(pid)
    return found


def screenshot(path, Gdk):
    root = Gdk.get_default_root_window()
    width, height = root.get_width(), root.get_height()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    pixbuf.savev(path, "png", [], [])
    pixels = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    counts = {}
    for y in range(0, height, 2):
        row = y * stride
        for x in range(0, width, 2):
            i = row + x * channels
            colour = (pixels[i], pixels[i + 1], pixels[i + 2])
            counts[colour] = counts.get(colour, 0) + 1
    return counts, (width // 2) * (height // 2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--deb", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--refuse", required=True, help="comma-separated library names to refuse")
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--expect", choices=("page", "notice"), default="page",
                        help="the page, or (the engine refused too) the notice saying what to install")
    args = parser.parse_args()

    server = own_display()
    try:
        return check(args)
    finally:
        server.terminate()
        server.wait()


def check(args):
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    with tempfile.TemporaryDirectory(prefix="cadenzor-installed-") as scratch:
        root = os.path.join(scratch, "root")
        subprocess.run(["dpkg-deb", "-x", args.deb, root], check=True)
        desktop = os.path.join(root, "usr/share/applications/cadenzor.desktop")
        with open(desktop) as f:
            exec_line = next(line for line in f if line.startswith("Exec="))
        program = os.path.join(root, exec_line.split("=", 1)[1].split()[0].lstrip("/"))
        # A link in the package points into the system's root, not this one.
        while os.path.islink(program):
            target = os.readlink(program)
            program = os.path.join(root, target.lstrip("/")) if os.path.isabs(target) \
                else os.path.join(os.path.dirname(program), target)
        if not os.access(program, os.X_OK):
            print(f"FAIL: the desktop entry starts {program}, which the package does not install")
            return 1

        home = os.path.join(scratch, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   LD_PRELOAD=os.path.abspath(args.shim), CADENZOR_REFUSE_LIBRARIES=args.refuse)
        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + (60 if args.expect == "page" else 3)
            while time.monotonic() < end and not any(ENGINE_MARK in c for _, c in children_of(app.pid)):
                if app.poll() is not None:
                    print(f"FAIL: the installed Standalone ended by itself with status {app.returncode}")
                    return 1
                time.sleep(0.2)
            # The page waits for its fonts before it draws.
            time.sleep(6)
            counts, total = screenshot(args.screenshot, Gdk)
        finally:
            started = [pid for pid, _ in children_of(app.pid)]
            app.kill()
            app.wait()
            # They end with their host, and may write into the scratch home until they do.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and any(alive(pid) for pid in started):
                time.sleep(0.1)

    # A blank web view is white; the page is dark, drawn in many shades, with copper accents.
    white = sum(n for c, n in counts.items() if min(c) >= 250)
    copper = sum(n for c, n in counts.items() if c[0] > c[1] + 40 and c[1] > c[2] + 10)
    colours = len(counts)
    print(f"installed Standalone: {colours} colours, copper {100 * copper / total:.1f} %, "
          f"white {100 * white / total:.1f} % of the screen ({args.screenshot})")
    failures = []
    if white > 0.15 * total:
        failures.append("a large white area: a blank web page")
    if args.expect == "page" and (colours < 2000 or copper < 0.01 * total):
        failures.append("not the page: too few colours, or none of its copper")
    if args.expect == "notice" and colours < 30:
        failures.append("no text on the window")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
