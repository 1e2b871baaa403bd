#!/usr/bin/python3
"""Cadenzor in a real DAW: Ardour 7 hosts the built plug-in (VST3 or LV2) on a stereo track
holding an excerpt of a real song, renders the sessions with ardour7-export, and the exports are
held against the `cadenzor` tool's offline renders of the same excerpt:

- the song's track, through the plug-in, lines up sample for sample with a track without a
  plug-in in every export (Ardour compensates the latency the plug-in reports);
- with every stage off and My Sound at 0 the song comes back unchanged but for the fitted gain;
- at the defaults the song is mastered: louder, and its peaks under the "Exact -0.5 dBFS" ceiling;
- a changed control survives saving, reopening and saving the session again;
- a listening fit ("Click To Master Now!") applied through Match survives the same, sample for
  sample;
- an automation lane on the fitted gain is followed: each half of the song sounds at its value.

    daw_check.py --format vst3|lv2 --tool build/bin/cadenzor \\
                 --bundle build/Cadenzor_artefacts/Release/VST3/Cadenzor.vst3 --corpus build/corpus

Runs in a fresh temporary folder (kept with --keep, or named with --work). Debian's numpy is
installed for Debian's Python, hence /usr/bin/python3. Exits 1 when a check fails.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import numpy as np
except ImportError:
    sys.exit("daw_check: numpy is missing: run with Debian's /usr/bin/python3 and python3-numpy "
             "(scripts/setup.sh installs it)")

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "corpus"))
import ardour  # noqa: E402
import meters  # noqa: E402
import plugin_state  # noqa: E402

RATE = 48000
LV2_URI = "https://cadenzor.audio/plugins/cadenzor"
VST3_UID = "ABCDEF019182FAEB56726E6B43647A72"

# A dense, loud passage: drums, bass and a full top end, so every stage has something to do.
SONG = "beast-of-insanity"
EXCERPT_START = 60.0
EXCERPT_SECONDS = 24.0

# The song starts a second into the session, on the track through the plug-in. A second track
# without a plug-in, "marker", holds one click in the silence before the song and one after it,
# where the plug-in's track is silent: they show where Ardour put the session in the export, and
# the plug-in's latency compensation is judged against them, never by where the file happens to
# start. ardour7-export 7.3 has written whole exports of a session with only the plug-in's track
# 16 samples early (now and then, and as often with a twenty-line C plug-in that only delays by
# the constant latency it reports every cycle; this plug-in's latency port reads right after
# every run, a state restore included, as the LV2 host tests show). Beside the marker track the
# song's track has never moved against it; an export Ardour moves as a whole is judged where the
# clicks put it, and named.
LEAD_SECONDS = 1.0
TAIL_SECONDS = 2.0
MARK_SECONDS = (0.25, LEAD_SECONDS + EXCERPT_SECONDS + 1.0)
MARK_LEVEL = 0.5
# How far from its place a click is looked for.
MARK_SEARCH = 2048

# Every stage off and My Sound at 0: what is left is the fitted gain alone.
NEUTRAL = {"amount": 0, "warmOn": 0, "airOn": 0, "mbOn": 0, "glueOn": 0, "outOn": 0}
# A control well inside its range and clearly audible (about -10 dBFS of difference from the
# defaults on this excerpt), so a state that does not come back cannot pass.
SAVED = {"width": -40}
# What a listen leaves in the plug-in's state, written into a saved session: tone corrections
# well inside their range, and the loudness guard watching. Match at 100 applies the corrections
# in full. The guard's level is one this excerpt stays under (it reads about -9 LUFS at its
# loudest): when the guard acts depends on where the host's blocks end, and Ardour's need not end
# where they did in the export before. The guard acting alike after a reopen is a unit test's.
FIT = {"low": 1.5, "high": -1.25, "tilt": 0.75, "guard": -6.0}
FITTED = {"match": 100}
# The fitted gain is automated from one value to another halfway through, on the neutral
# setting; the track's static value (the default, 6 dB) is neither, so only the lane can explain
# what is heard.
LANE_ID = "autoGain"
LANE_VALUES = (-3.0, 3.0)
LANE_RAMP_SECONDS = 0.01
# Left out of the comparison around the switch: the ramp itself and the plug-in's own smoothing.
LANE_GUARD_SECONDS = 0.5

# The plug-in's float output passes Ardour's unity track fader, unity stereo panner and master
# bus into a 32-bit float file. The song peaks near +6.7 dBFS on the neutral setting, where one
# float32 step is about -132 dBFS; -120 dBFS leaves room for a few roundings and is still some
# 100 dB below what a one-sample slip, a 0.001 dB gain error or a lost parameter produces.
MATCH_DBFS = -120.0
# Two renders count as different when they differ by more than this somewhere.
DIFFERENT_DBFS = -40.0
CEILING_DBFS = -0.5
# Meter rounding on the ceiling: both meters print hundredths of a dB.
CEILING_SLACK_DB = 0.01
MIN_LOUDER_LU = 1.0


def db(x):
    return 20.0 * np.log10(max(float(x), 1e-30))


def load(path):
    """A stereo file as float64 frames (frames x 2), decoded by FFmpeg."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.float32).reshape(-1, 2).astype(np.float64)


def save(path, audio):
    """Frames as a 32-bit float WAV, written by FFmpeg."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "f32le", "-ar", str(RATE), "-ac", "2", "-i", "-",
                    "-c:a", "pcm_f32le", path], input=audio.astype(np.float32).tobytes(), check=True)


def offset(reference, signal, max_lag):
    """How many samples `signal` runs late against `reference`, by cross-correlation of their
    mid signals (negative: early), searched within +-max_lag."""
    a, b = reference.sum(axis=1), signal.sum(axis=1)
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    corr = np.fft.irfft(np.conj(np.fft.rfft(a, n)) * np.fft.rfft(b, n), n)
    lags = np.concatenate([np.arange(0, max_lag + 1), np.arange(-max_lag, 0)])
    values = np.concatenate([corr[:max_lag + 1], corr[n - max_lag:]])
    return int(lags[np.argmax(values)])


def max_diff_dbfs(a, b):
    return db(np.max(np.abs(a - b))) if len(a) == len(b) else float("inf")


class Checks:
    """Collects the measured values and which promises held."""

    def __init__(self):
        self.rows = []

    def check(self, name, ok, measured):
        self.rows.append((name, bool(ok), measured))
        print(f"  {'ok  ' if ok else 'FAIL'} {name}: {measured}", flush=True)

    @property
    def failed(self):
        return [row for row in self.rows if not row[1]]


class Plugin:
    """What `cadenzor info` says about the plug-in, and how each format's controls take values."""

    def __init__(self, tool, plugin_format):
        info = json.loads(subprocess.run([tool, "info", "--rate", str(RATE)], check=True, capture_output=True,
                                         text=True).stdout)
        self.latency = int(info["latencySamples"])
        self.params = {p["id"]: p for p in info["parameters"]}
        self.format = plugin_format

    def control_name(self, pid):
        if self.format == "vst3":
            return self.params[pid]["name"]
        return f"property-{LV2_URI}:{pid}"

    def control_value(self, pid, value):
        """Ardour's VST3 controls take the normalised value (JUCE's ranges here are linear); the
        LV2 properties take the parameter's own units."""
        if self.format == "vst3":
            p = self.params[pid]
            return (value - p["min"]) / (p["max"] - p["min"])
        return float(value)

    def controls(self, settings):
        return [{"id": pid, "name": self.control_name(pid), "value": self.control_value(pid, v)}
                for pid, v in settings.items()]


class Run:
    """One format's sessions, exports and reference renders inside `work`."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.plugin = Plugin(args.tool, args.format)
        self.plugin_type = "VST3" if args.format == "vst3" else "LV2"
        self.plugin_id = VST3_UID if args.format == "vst3" else LV2_URI
        self.daw = ardour.Ardour(os.path.join(work, "ardour"), args.bundle, args.format, RATE)
        self.checks = Checks()
        # Dither adds noise of its own on every render; the comparisons need it off.
        self.base = {"dither": 0} if self.plugin.params["dither"]["default"] else {}
        self.song = os.path.join(work, "song.wav")
        self.marker = os.path.join(work, "marker.wav")
        self.frames = 0
        self.lead = int(LEAD_SECONDS * RATE)
        self.marks = [int(t * RATE) for t in MARK_SECONDS]
        self.length = 0
        self.defaults_export = None
        self.moved = []

    def prepare_song(self):
        source = os.path.join(self.args.corpus, SONG + ".ogg")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", str(EXCERPT_START), "-t", str(EXCERPT_SECONDS),
                        "-i", source, "-ar", str(RATE), "-ac", "2", "-c:a", "pcm_f32le", self.song], check=True)
        self.input = load(self.song)
        self.frames = len(self.input)
        self.length = self.lead + self.frames + int(TAIL_SECONDS * RATE)
        clicks = np.zeros((self.length, 2))
        clicks[self.marks] = MARK_LEVEL
        save(self.marker, clicks)

    def render(self, name, settings):
        """The tool's offline render (latency removed, tail flushed): what the export must equal."""
        out = os.path.join(self.work, f"tool-{name}.wav")
        command = [self.args.tool, "render", self.song, out, "--bits", "32"]
        for pid, value in {**self.base, **settings}.items():
            command += ["--param", f"{pid}={value}"]
        subprocess.run(command, check=True, capture_output=True)
        return load(out)

    def session(self, name, settings, lane=None):
        """Makes a session with the song on the track and the plug-in set to `settings`."""
        directory = os.path.join(self.work, "sessions", name)
        session = {"dir": directory, "name": name, "set": self.plugin.controls({**self.base, **settings})}
        if lane:
            session["lane"] = lane
        lines = self.daw.run_lua("make_session.lua", {"rate": RATE, "plugin_type": self.plugin_type,
                                                      "plugin_id": self.plugin_id, "session": session},
                                 f"make-{name}")
        values = dict(line.split()[1:3] for line in lines if line.startswith("value "))
        superclock = int(next(line.split()[1] for line in lines if line.startswith("superclock ")))
        latency = int(next(line.split()[3] for line in lines if line.startswith("session ")))
        ardour.place_audio(directory, name, [("song", self.song, self.lead, self.frames),
                                             ("marker", self.marker, 0, self.length)], self.length, superclock, RATE)
        return directory, values, latency

    def export(self, directory, name, label=None):
        """Exports a session and returns the song's stretch of it, found where the marker track's
        clicks say the session is (ardour-<label>.wav; the whole export is
        ardour-<label>-session.wav). Checks the export's length, that both clicks are there
        unchanged and moved alike, and that nothing else sounds in the margins."""
        label = label or name
        whole_path = os.path.join(self.work, f"ardour-{label}-session.wav")
        for failure in self.daw.export(directory, name, whole_path, self.length):
            print(f"  (an export of {label} was made again: ardour7-export {failure})", flush=True)
        whole = load(whole_path)
        self.checks.check(f"{label}: length", len(whole) == self.length,
                          f"{len(whole)} frames, session {self.length}")

        found = []
        for mark in self.marks:
            window = whole[max(0, mark - MARK_SEARCH):mark + MARK_SEARCH + 1]
            peak = int(np.argmax(np.abs(window[:, 0])))
            found.append((peak + max(0, mark - MARK_SEARCH) - mark, window[peak].tolist()))
        moves = sorted({move for move, _ in found})
        whole_clicks = all(value == [MARK_LEVEL, MARK_LEVEL] for _, value in found)
        self.checks.check(f"{label}: the marker track's clicks", whole_clicks and len(moves) == 1,
                          f"{MARK_LEVEL:g} expected, found {[value for _, value in found]} "
                          f"moved by {[move for move, _ in found]} samples")
        shift = moves[0] if len(moves) == 1 else 0
        if shift:
            self.moved.append(f"{label}: {shift:+d} samples")
            print(f"  (Ardour wrote the whole export of {label} {shift:+d} samples from its place; "
                  "judged against the marker track)", flush=True)

        start = self.lead + shift
        margins = np.concatenate([whole[:max(0, start - self.plugin.latency)],
                                  whole[start + self.frames + self.plugin.latency:]])
        margins[np.all(margins == MARK_LEVEL, axis=1)] = 0.0
        # The song's own tail through a filter that never quite ends (a fitted shelf) is far below.
        loudest = db(np.max(np.abs(margins), initial=0.0))
        self.checks.check(f"{label}: silent margins", loudest <= MATCH_DBFS,
                          f"loudest beside the clicks {loudest:.1f} dBFS (limit {MATCH_DBFS:.0f})")

        song = whole[start:start + self.frames]
        save(os.path.join(self.work, f"ardour-{label}.wav"), song)
        return song

    def check_lines_up(self, label, export, reference):
        lag = offset(reference, export, 2 * self.plugin.latency)
        self.checks.check(f"{label}: offset", lag == 0,
                          f"{lag} samples against the marker track, by cross-correlation")

    def check_matches(self, label, export, reference, what):
        diff = max_diff_dbfs(export, reference)
        self.checks.check(f"{label}: equals {what}", diff <= MATCH_DBFS,
                          f"max difference {diff:.1f} dBFS (limit {MATCH_DBFS:.0f})")

    def neutral(self):
        directory, _, latency = self.session("neutral", NEUTRAL)
        self.checks.check("neutral: Ardour sees the latency", latency == self.plugin.latency,
                          f"{latency} samples, the tool reports {self.plugin.latency}")
        export = self.export(directory, "neutral")
        reference = self.render("neutral", NEUTRAL)
        self.check_lines_up("neutral", export, self.input)
        self.check_matches("neutral", export, reference, "the tool's render")
        gain = 10.0 ** (self.plugin.params["autoGain"]["default"] / 20.0)
        self.check_matches("neutral", export, gain * self.input,
                           f"the song times the default fitted gain ({self.plugin.params['autoGain']['default']:g} dB)")

    def defaults(self):
        directory, _, _ = self.session("defaults", {})
        export = self.export(directory, "defaults")
        reference = self.render("defaults", {})
        self.check_lines_up("defaults", export, self.input)
        self.check_matches("defaults", export, reference, "the tool's render")
        self.defaults_export = export

        before = meters.ffmpeg_ebur128(self.song)
        after = meters.ffmpeg_ebur128(os.path.join(self.work, "ardour-defaults.wav"))
        lib_before = meters.libebur128(self.song, RATE)
        lib_after = meters.libebur128(os.path.join(self.work, "ardour-defaults.wav"), RATE)
        self.checks.check("defaults: louder (FFmpeg)", after["integrated"] >= before["integrated"] + MIN_LOUDER_LU,
                          f"{before['integrated']:.1f} -> {after['integrated']:.1f} LUFS, "
                          f"true peak {before['true_peak']:.2f} -> {after['true_peak']:.2f} dBTP")
        self.checks.check("defaults: louder (libebur128)",
                          lib_after["integrated"] >= lib_before["integrated"] + MIN_LOUDER_LU,
                          f"{lib_before['integrated']:.2f} -> {lib_after['integrated']:.2f} LUFS")
        peak = db(np.max(np.abs(export)))
        self.checks.check("defaults: under the ceiling",
                          max(peak, lib_after["sample_peak"]) <= CEILING_DBFS + CEILING_SLACK_DB,
                          f"sample peak {peak:.3f} dBFS (libebur128 {lib_after['sample_peak']:.3f}), "
                          f"ceiling {CEILING_DBFS} dBFS")

    def saved_state(self):
        (pid, value), = SAVED.items()
        directory, values, _ = self.session("saved", SAVED)
        first = self.export(directory, "saved", "saved-first")
        reference = self.render("saved", SAVED)
        self.check_lines_up("saved", first, self.input)
        self.check_matches("saved", first, reference, f"the tool's render with {pid}={value}")
        if self.defaults_export is not None:
            diff = max_diff_dbfs(first, self.defaults_export)
            self.checks.check(f"saved: {pid}={value} is heard", diff > DIFFERENT_DBFS,
                              f"differs from the defaults export by up to {diff:.1f} dBFS")

        lines = self.daw.run_lua("reopen_session.lua", {"dir": directory, "name": "saved",
                                                        "controls": self.plugin.controls(SAVED)}, "reopen-saved")
        reopened = dict(line.split()[1:3] for line in lines if line.startswith("value "))
        sent = self.plugin.control_value(pid, value)
        shown = f"{values.get(pid)} when set, {reopened.get(pid)} after reopening (sent {sent:g})"
        if self.args.format == "vst3":
            self.checks.check(f"reopened: Ardour's {pid} control", abs(float(reopened[pid]) - sent) < 1e-6, shown)
        else:
            # Ardour 7.3 saves no value for an LV2 property control (its <Controllable> carries
            # only the property's number) and reads none back from the restored plug-in: after
            # reopening, its control shows its own initial value, in every run. What the plug-in
            # itself saved is judged instead, and so are the exports.
            print(f"  Ardour's {pid} property control: {shown}", flush=True)
        kept = plugin_state.read_param(directory, "saved", self.args.format, pid)
        self.checks.check(f"reopened: the plug-in's state Ardour saved again holds {pid}", kept == value,
                          f"{kept}, set {value}")
        again = self.export(directory, "saved", "saved-reopened")
        self.check_lines_up("reopened", again, self.input)
        self.check_matches("reopened", again, first, "the export before reopening")
        self.check_matches("reopened", again, reference, f"the tool's render with {pid}={value}")

    def fitted(self):
        directory, _, _ = self.session("fitted", FITTED)
        plugin_state.give_fit(directory, "fitted", self.args.format, FIT)
        first = self.export(directory, "fitted", "fitted-first")
        self.check_lines_up("fitted", first, self.input)
        if self.defaults_export is not None:
            diff = max_diff_dbfs(first, self.defaults_export)
            self.checks.check("fitted: the fit is heard", diff > DIFFERENT_DBFS,
                              f"differs from the defaults export by up to {diff:.1f} dBFS")

        self.daw.run_lua("reopen_session.lua", {"dir": directory, "name": "fitted", "controls": []}, "reopen-fitted")
        kept = plugin_state.read_fit(directory, "fitted", self.args.format)
        self.checks.check("fitted: Ardour saves the restored fit again", kept == FIT, f"{kept}, given {FIT}")
        again = self.export(directory, "fitted", "fitted-reopened")
        self.check_lines_up("fitted, reopened", again, self.input)
        self.check_matches("fitted, reopened", again, first, "the export before reopening")

    def automation(self):
        half = self.frames // 2
        ramp = int(LANE_RAMP_SECONDS * RATE)
        low, high = (self.plugin.control_value(LANE_ID, v) for v in LANE_VALUES)
        lane = {"name": self.plugin.control_name(LANE_ID),
                "points": [[self.lead + at, value] for at, value in
                           ((0, low), (half, low), (half + ramp, high), (self.frames, high))]}
        directory, _, _ = self.session("automation", NEUTRAL, lane)
        export = self.export(directory, "automation")
        self.check_lines_up("automation", export, self.input)

        guard = int(LANE_GUARD_SECONDS * RATE)
        first, second = slice(0, half - guard), slice(half + ramp + guard, self.frames)
        for part, where, value in ((first, "first half", LANE_VALUES[0]), (second, "second half", LANE_VALUES[1])):
            reference = self.render(f"{LANE_ID}{value:+g}", {**NEUTRAL, LANE_ID: value})
            self.check_matches(f"automation {where}", export[part], reference[part], f"the tool's render at "
                               f"{LANE_ID}={value:+g} dB")
        rise = (db(np.sqrt(np.mean(export[second] ** 2))) - db(np.sqrt(np.mean(self.input[second] ** 2)))) - \
               (db(np.sqrt(np.mean(export[first] ** 2))) - db(np.sqrt(np.mean(self.input[first] ** 2))))
        expected = LANE_VALUES[1] - LANE_VALUES[0]
        self.checks.check("automation: level change", abs(rise - expected) < 0.01,
                          f"{rise:+.3f} dB from the first half to the second (lane: {expected:+g} dB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--format", choices=["vst3", "lv2"], required=True)
    parser.add_argument("--tool", required=True, help="the cadenzor command-line tool")
    parser.add_argument("--bundle", required=True, help="the built Cadenzor.vst3 or Cadenzor.lv2 bundle")
    parser.add_argument("--corpus", required=True, help="folder holding the nexuiz-music Ogg files")
    parser.add_argument("--work", help="folder to work in (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    args.tool = os.path.abspath(args.tool)
    args.bundle = os.path.abspath(args.bundle)

    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix=f"daw-{args.format}-")
    if args.work:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    started = time.monotonic()
    print(f"Cadenzor {args.format.upper()} in Ardour, working in {work}", flush=True)
    try:
        run = Run(args, work)
        run.prepare_song()
        run.daw.make_visible(run.plugin_type, run.plugin_id)
        for step in (run.neutral, run.defaults, run.saved_state, run.fitted, run.automation):
            print(f"{step.__name__}:", flush=True)
            step()
    except (ardour.ArdourError, subprocess.CalledProcessError) as e:
        detail = e.stderr.decode(errors="replace").strip() if getattr(e, "stderr", None) else ""
        print(f"daw_check: {e} {detail}".rstrip(), file=sys.stderr)
        print(f"(work folder kept: {work})", file=sys.stderr)
        return 1

    failed = run.checks.failed
    if run.moved:
        print(f"exports Ardour wrote moved as a whole, judged against the marker track: {', '.join(run.moved)}")
    print(f"{len(run.checks.rows) - len(failed)} of {len(run.checks.rows)} checks held "
          f"in {time.monotonic() - started:.0f} s", flush=True)
    if failed or args.keep or args.work:
        print(f"(work folder kept: {work})")
    else:
        shutil.rmtree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
