#!/usr/bin/env python3
"""What one page costs in WebKitGTK 4.1 with software rendering (as the plug-in's web view runs
it), without building the plug-in: opens an index.html at 960 x 660 with the stand-in backend of
webkit/smoke.py, feeds it moving live frames and numbers 60 times a second ("play") or the still
frames of a stopped transport four times a second ("idle"), and prints the CPU of this process and
every process below it (the web process included) in % of one core over the measuring time. For weighing variants of the page against each other back to back;
scripts/editor-cpu.py measures the real editor. A benchmark: it asserts nothing.

    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" /usr/bin/python3 webkit-page-cpu.py <index.html> [play|idle] [settle s] [measure s]
        [--style CSS] [--script JS]

--style adds a user style sheet and --script runs after the page's own scripts, before it mounts
(each may be given more than once): a probe that switches one cost off, for instance
    --script "Component.prototype.paintGroup = function () { return false; }"    nothing painted
    --style "*, *::before, *::after { box-shadow: none !important }"             no CSS shadows
docs/performance.md lists the probes behind its figures.

The page's fonts are looked up in a fonts/ folder beside the page (Resources/index.html has one).
"""
import argparse
import os
import runpy
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "webkit"))
import smoke  # noqa: E402

# The editor's benchmark owns the process walk; its file name has a dash, so it is run by path.
editor_cpu = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "editor-cpu.py"))

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

TICKS = editor_cpu["TICKS"]


def ticks_below(root):
    """User + system ticks of root and everything below it, walked as the editor's benchmark walks."""
    return sum(ticks for ticks, _ in editor_cpu["tree"](root, editor_cpu["process_table"]()).values())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("page")
    parser.add_argument("mode", nargs="?", default="play", choices=["play", "idle"])
    parser.add_argument("settle", nargs="?", type=float, default=5)
    parser.add_argument("measure", nargs="?", type=float, default=10)
    parser.add_argument("--style", action="append", default=[])
    parser.add_argument("--script", action="append", default=[])
    args = parser.parse_args()
    page = os.path.abspath(args.page)
    play = args.mode == "play"
    settle, seconds = args.settle, args.measure
    # smoke's driver feeds a frame every 16 ms, as the editor's timer does, but shows the terrain
    # and holds the numbers still. Playing music moves the numbers, and the panel opens on the
    # horizon: as fed here, a changed number's repaint is counted like the editor's.
    drive = (smoke.DRIVE.replace("ui: '{\"mode\":\"terrain\"}'", "ui: '{}'")
             .replace("lufs: -11, lufsM: -10,", "lufs: -11 + 3 * Math.sin(t), lufsM: -10 + 4 * Math.sin(t * 3),")
             .replace("tp: -0.8, punch: 8.5,", "tp: -0.8 - Math.abs(Math.sin(t * 5)), punch: 8.5 + Math.sin(t * 2),")
             .replace("w: 1280", "w: 960"))
    if "Math.sin(t * 3)" not in drive or "ui: '{}'" not in drive:
        sys.exit("webkit-page-cpu: smoke.py's driver changed; update the feed here")
    if not play:
        # What the editor sends with the transport stopped: silent scopes, meters at their floor,
        # four times a second.
        drive += """;
clearInterval (window.__feeder);
window.__feeder = setInterval (function () {
    var floor = []; for (var i = 0; i < 31; i++) floor.push (-100);
    window.__mock.deliver ('cdzState', { type: 'frame', live: { inSpec: floor, outSpec: floor, lufs: -70, lufsM: -70,
        inLufs: -70, tp: -100, punch: 0, glue: 0, mbLo: 0, mbHi: 0, clip: 0, side: -40, low: 0, high: 0, listen: 0,
        pct: 0, done: false, louder: false, rate: 48000, w: 960 } });
}, 250);
'idle'"""
    window = Gtk.Window()
    window.set_default_size(960, 660)
    manager = WebKit2.UserContentManager()
    manager.add_script(WebKit2.UserScript.new(smoke.MOCK, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                              WebKit2.UserScriptInjectionTime.START, None, None))
    for css in args.style:
        manager.add_style_sheet(WebKit2.UserStyleSheet.new(css, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                           WebKit2.UserStyleLevel.USER, None, None))
    for script in args.script:
        # At the end of the document: after the page's scripts, before it mounts (it waits for
        # its fonts first).
        manager.add_script(WebKit2.UserScript.new(script, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                  WebKit2.UserScriptInjectionTime.END, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(manager)
    settings = view.get_settings()
    settings.set_allow_file_access_from_file_urls(True)
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    window.add(view)
    window.show_all()
    state = {}

    def begin():
        state["ticks"], state["at"] = ticks_below(os.getpid()), time.monotonic()
        GLib.timeout_add(int(seconds * 1000), end)
        return False

    def end():
        used = ticks_below(os.getpid()) - state["ticks"]
        elapsed = time.monotonic() - state["at"]
        print(f"{os.path.basename(page)} {'play' if play else 'idle'}: {100 * used / TICKS / elapsed:.0f} %", flush=True)
        Gtk.main_quit()
        return False

    def start():
        view.evaluate_javascript(drive, -1, None, None, None, None)
        GLib.timeout_add(int(settle * 1000), begin)
        return False

    view.load_uri(GLib.filename_to_uri(page, None))
    GLib.timeout_add(2500, start)
    Gtk.main()


if __name__ == "__main__":
    main()
