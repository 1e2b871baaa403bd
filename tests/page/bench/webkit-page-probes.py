#!/usr/bin/env python3
"""Where the page's CPU goes in WebKitGTK: the page alone (webkit-page-cpu.py) as it is and with
one cost after another switched off, each case run in turn, round after round, and the median of
each printed as a table in % of one core. The cases:

  as shipped        the page as it is
  nothing painted   the loop, the models and the template run, but no canvas ever changes
  visualiser only   only the visualiser is painted (the other canvases never change)
  flat visualiser   the visualiser's canvas filled flat at its rate: its drawing costs nothing,
                    what is left is the engine repainting that box of the window
  flat, bare page   the same with the page's CSS shadows, filters and overlays off
  4 px              a 4 x 4 px corner of the visualiser changes at its rate: what each picture
                    costs whatever its size

A benchmark for reading the costs apart, not a test: it asserts nothing. Readings on a shared
machine move by several points from run to run, so compare medians taken in one sitting.

    /usr/bin/python3 webkit-page-probes.py [--page Resources/index.html] [--rounds 3] [--measure 15]
"""
import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))

ONLY_VISUALISER = """(function () {
    var paint = Component.prototype.paintGroup;
    Component.prototype.paintGroup = function (group) { return group.name === "viz" ? paint.apply (this, arguments) : false; };
}) ();"""


def flat_visualiser(x, y, w, h):
    return """(function () {
    var n = 0;
    Component.prototype.paintGroup = function (group) {
        if (group.name !== "viz") return false;
        var cv = this.cv.viz, ctx = cv.getContext ("2d");
        ctx.setTransform (1, 0, 0, 1, 0, 0);
        ctx.fillStyle = (n++ & 1) ? "#202020" : "#101010";
        ctx.fillRect (%s, %s, %s, %s);
        return true;
    };
}) ();""" % (x, y, w, h)


BARE = ("*, *::before, *::after { box-shadow: none !important; text-shadow: none !important; filter: none !important }"
        " .scanlines::after, .root::after { display: none !important }")

CASES = [
    ("as shipped", [], []),
    ("nothing painted", [], ["Component.prototype.paintGroup = function () { return false; };"]),
    ("visualiser only", [], [ONLY_VISUALISER]),
    ("flat visualiser", [], [flat_visualiser(0, 0, "cv.width", "cv.height")]),
    ("flat, bare page", [BARE], [flat_visualiser(0, 0, "cv.width", "cv.height")]),
    ("4 px", [], [flat_visualiser(200, 20, 4, 4)]),
]


def run(page, mode, settle, measure, styles, scripts):
    command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -noreset", "/usr/bin/python3",
               os.path.join(HERE, "webkit-page-cpu.py"), page, mode, str(settle), str(measure)]
    for css in styles:
        command += ["--style", css]
    for script in scripts:
        command += ["--script", script]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.endswith(" %") and ":" in line:
            return float(line.rsplit(":", 1)[1].strip().rstrip("%"))
    raise RuntimeError("webkit-page-probes: no reading in " + out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--page", default=os.path.join(ROOT, "Resources", "index.html"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--measure", type=float, default=15)
    args = parser.parse_args()
    readings = {(name, mode): [] for name, _, _ in CASES for mode in ("idle", "play")}
    for round_number in range(args.rounds):
        for name, styles, scripts in CASES:
            for mode in ("idle", "play"):
                value = run(args.page, mode, args.settle, args.measure, styles, scripts)
                readings[(name, mode)].append(value)
                print(f"webkit-page-probes: round {round_number + 1}, {name}, {mode}: {value:.0f} %", file=sys.stderr, flush=True)
    print(f"The page alone in WebKitGTK at 960 x 660, % of one core, median of {args.rounds} "
          f"(load average {os.getloadavg()[0]:.1f} at the end)")
    print(f"{'case':<18} {'idle':>5} {'play':>5}")
    for name, _, _ in CASES:
        idle, play = (statistics.median(readings[(name, mode)]) for mode in ("idle", "play"))
        print(f"{name:<18} {idle:>5.0f} {play:>5.0f}")


if __name__ == "__main__":
    main()
