"""Drives Debian's Ardour 7 without its GUI: `ardour7-lua` (luasession) makes and reopens
sessions on the "None (Dummy)" backend, `ardour7-export` renders them. Every run gets a config
and cache of its own, so the user's Ardour set-up is neither read nor changed."""
import array
import glob
import os
import shutil
import struct
import subprocess
import time
import xml.etree.ElementTree as ET

LUA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lua")

# luasession has no way to stop itself once a plug-in wedges the engine; nothing here normally
# takes more than a few seconds.
LUA_TIMEOUT = 120
# ardour7-export 7.3 deadlocks now and then (with or without a plug-in; here up to one run in
# three), and crashes (glibc's "double free or corruption", a segmentation fault) in about one run
# in seven of these two-track sessions, as often with a twenty-line delay plug-in and more often
# with no plug-in at all: a crashed run's file can be garbage (a wild value every 2048 samples was
# seen). A run that stalls or does not exit cleanly is made again, and says why. With eight
# attempts rather than five, a check that fails for want of one clean export of its seven is about
# one in half a million rather than one in two thousand.
EXPORT_STALL = 20
EXPORT_TIMEOUT = 300
EXPORT_ATTEMPTS = 8
# Now and then a run writes one channel's sample at every 2048th frame of the file (from frame
# 2048 on, in the silence too) as one and the same wild value, a new one each time (-2.3e24,
# 5.0e19): memory the writer had freed. Seen with a twenty-line C delay plug-in in a run that
# then crashed, and once in a run that exited cleanly; the same session exported again is clean.
# No audio has one value on exactly those frames and another beside them, so such a file is
# Ardour's damage and is made again.
WRITER_BLOCK = 2048


class ArdourError(RuntimeError):
    pass


def find_tools():
    """The Lua and export commands and the VST3 scanner, or an error that says what to install."""
    lua = shutil.which("ardour7-lua")
    export = shutil.which("ardour7-export")
    scanners = sorted(glob.glob("/usr/lib/ardour7/ardour-vst3-scanner") +
                      glob.glob("/usr/lib/*/ardour7/ardour-vst3-scanner"))
    if not lua or not export or not scanners:
        raise ArdourError("Ardour 7 is not installed (ardour7-lua, ardour7-export and ardour-vst3-scanner are "
                          "needed): run scripts/setup.sh or apt-get install ardour")
    return lua, export, scanners[0]


def to_lua(value):
    """A Python value (dict, list, str, number, bool) as a Lua constructor."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(value, dict):
        return "{" + ", ".join(f"{k} = {to_lua(v)}" for k, v in value.items()) + "}"
    return "{" + ", ".join(to_lua(v) for v in value) + "}"


class Ardour:
    """One private Ardour set-up in `work`, hosting one copy of the plug-in bundle."""

    def __init__(self, work, bundle, plugin_format, rate):
        self.lua, self.export_tool, self.scanner = find_tools()
        self.work = work
        self.rate = rate
        self.config = os.path.join(work, "config")
        self.cache = os.path.join(work, "cache")
        self.vst3_dir = os.path.join(work, "plugins", "vst3")
        self.lv2_dir = os.path.join(work, "plugins", "lv2")
        for d in (os.path.join(self.config, "ardour7"), self.cache, self.vst3_dir, self.lv2_dir):
            os.makedirs(d, exist_ok=True)
        # The bundle is copied so that Ardour's scan caches and LV2 state never point at the build.
        target = self.vst3_dir if plugin_format == "vst3" else self.lv2_dir
        self.bundle = os.path.join(target, os.path.basename(bundle.rstrip("/")))
        shutil.copytree(bundle, self.bundle)
        # New tracks' inputs are not connected to the backend's capture ports: Ardour does that
        # in the background after the track is made, and the session scripts' own wiring could
        # not tell whether it had happened yet (the saved sessions had none, one or both inputs
        # connected, as the threads fell).
        with open(os.path.join(self.config, "ardour7", "config"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
                    '    <Option name="hide-dummy-backend" value="0"/>\n'
                    '    <Option name="input-auto-connect" value="0"/>\n'
                    f'    <Option name="plugin-path-vst3" value="{self.vst3_dir}"/>\n'
                    '  </Config>\n</Ardour>\n')
        self.env = dict(os.environ)
        self.env.update({
            "XDG_CONFIG_HOME": self.config,
            "XDG_CACHE_HOME": self.cache,
            # Ardour 7.3 has no LV2 path option; lilv reads LV2_PATH, which also keeps the
            # machine's other LV2 bundles out.
            "LV2_PATH": self.lv2_dir,
        })
        self.log = os.path.join(work, "ardour.log")

    def _record(self, title, run):
        with open(self.log, "a") as f:
            f.write(f"==== {title} (exit {run.returncode})\n{run.stdout}{run.stderr}\n")

    def run_lua(self, script, cfg, title):
        """Runs lua/<script> after lua/common.lua with CFG set; returns its `cadenzor-daw:` lines."""
        parts = [f"CFG = {to_lua(cfg)}\n"]
        for name in ("common.lua", script):
            with open(os.path.join(LUA_DIR, name)) as f:
                parts.append(f.read())
        path = os.path.join(self.work, f"{title}.lua")
        with open(path, "w") as f:
            f.write("\n".join(parts))
        try:
            run = subprocess.run([self.lua, path], env=self.env, cwd=self.work, capture_output=True, text=True,
                                 timeout=LUA_TIMEOUT)
        except subprocess.TimeoutExpired as e:
            raise ArdourError(f"{title}: ardour7-lua did not finish in {LUA_TIMEOUT} s") from e
        self._record(title, run)
        lines = [line[len("cadenzor-daw: "):] for line in run.stdout.splitlines() if line.startswith("cadenzor-daw: ")]
        # A Lua error stops the script but not always luasession's exit status: every script
        # ends by saying it is done.
        if run.returncode != 0 or not lines or lines[-1] != "done":
            errors = [line for line in lines if line.startswith("error:")]
            output = (run.stdout + run.stderr).strip()
            raise ArdourError(f"{title}: ardour7-lua failed (exit {run.returncode}): "
                              f"{' '.join(errors) or output[-600:]} (log: {self.log})")
        return lines[:-1]

    def make_visible(self, plugin_type, plugin_id):
        """Makes sure Ardour lists the plug-in. LV2 bundles are found on LV2_PATH at start. A VST3
        is listed only once Ardour's scan log names the bundle and its scanner has cached it, and
        the scanner's cache is not picked up without that log: a throw-away session writes the
        log, the scanner the cache."""
        scratch = os.path.join(self.work, "scan")
        cfg = {"dir": scratch, "name": "scan", "rate": self.rate}
        if plugin_type == "VST3":
            self.run_lua("scan_plugins.lua", cfg, "scan-log")
            shutil.rmtree(scratch)
            env = dict(self.env, LD_LIBRARY_PATH=os.path.dirname(self.scanner))
            run = subprocess.run([self.scanner, "-f", self.bundle], env=env, capture_output=True, text=True,
                                 timeout=LUA_TIMEOUT)
            self._record("vst3-scanner", run)
            if run.returncode != 0:
                raise ArdourError(f"ardour-vst3-scanner failed on {self.bundle}: {run.stderr.strip()[-600:]}")
        lines = self.run_lua("scan_plugins.lua", cfg, "scan-list")
        shutil.rmtree(scratch)
        if not any(line.split()[-1] == plugin_id for line in lines if line.startswith("plugin ")):
            raise ArdourError(f"Ardour does not list {plugin_id} ({plugin_type}); it listed {lines}")

    def export(self, session_dir, name, out, frames):
        """Exports the session range as 32-bit float WAV. A run is taken when it exits cleanly
        with the whole range written and none of the writer's damage. Returns why earlier
        attempts were not taken (an empty list when the first was)."""
        failures = []
        for attempt in range(1, EXPORT_ATTEMPTS + 1):
            if os.path.exists(out):
                os.remove(out)
            started = time.monotonic()
            status, clean = self._export_once(session_dir, name, out, f"export {name} #{attempt}")
            written = _wav_frames(out)
            if clean and written == frames:
                damage = _writer_damage(out)
                if damage is None:
                    return failures
                status += f" but {damage}"
            failures.append(f"{status} after {time.monotonic() - started:.0f} s, {written} frames written")
        raise ArdourError(f"ardour7-export never wrote {frames} frames of {name} cleanly: {'; '.join(failures)} "
                          f"(log: {self.log})")

    def _export_once(self, session_dir, name, out, title):
        """One ardour7-export run, ended when its output has not grown for EXPORT_STALL seconds:
        a healthy export of a short song writes its file within a few seconds, a deadlocked one
        sits at the bare header for good. Returns what became of it, and whether it exited
        cleanly."""
        output = os.path.join(self.work, "export-output.txt")
        with open(output, "w") as sink:
            proc = subprocess.Popen([self.export_tool, "-b", "float", "-o", out, session_dir, name], env=self.env,
                                    cwd=self.work, stdout=sink, stderr=subprocess.STDOUT)
            started = last_change = time.monotonic()
            last_size = None
            while proc.poll() is None:
                time.sleep(0.25)
                size = os.path.getsize(out) if os.path.exists(out) else None
                now = time.monotonic()
                if size != last_size:
                    last_size, last_change = size, now
                if now - last_change > EXPORT_STALL or now - started > EXPORT_TIMEOUT:
                    proc.kill()
                    proc.wait()
                    status = f"stalled with {last_size} bytes written, killed"
                    break
            else:
                status = f"exit {proc.returncode}"
        with open(output) as f:
            text = f.read()
        self._record(title, subprocess.CompletedProcess(proc.args, proc.returncode, text, ""))
        complaint = next((line for line in text.splitlines() if "corruption" in line or "free()" in line), None)
        if complaint:
            status += f" ({complaint.strip()})"
        return status, proc.returncode == 0


def _wav_layout(path):
    """Where the samples of a WAV Ardour wrote start, how many bytes of them there are, and its
    channel count and bytes per sample; None when there is no such file."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read(4096)
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    pos, channels, bits = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        if chunk == b"fmt ":
            channels = int.from_bytes(data[pos + 10:pos + 12], "little")
            bits = int.from_bytes(data[pos + 22:pos + 24], "little")
        elif chunk == b"data" and channels:
            available = os.path.getsize(path) - (pos + 8)
            return pos + 8, min(size, available), channels, bits // 8
        pos += 8 + size + (size & 1)
    return None


def _wav_frames(path):
    """Frames in a WAV Ardour wrote, from its header, or None when there is no such file."""
    layout = _wav_layout(path)
    return layout[1] // (layout[2] * layout[3]) if layout else None


def _writer_damage(path):
    """What is wrong when a 32-bit float WAV carries, on one channel, one value at every
    WRITER_BLOCK-th frame and other values beside them; None when it does not."""
    layout = _wav_layout(path)
    if not layout or layout[3] != 4:
        return None
    start, size, channels, _ = layout
    words = array.array("I")  # the samples' bits, so that a NaN equals itself
    with open(path, "rb") as f:
        f.seek(start)
        words.frombytes(f.read(size - size % 4))
    frames = len(words) // channels
    marks = range(WRITER_BLOCK, frames - 1, WRITER_BLOCK)
    if len(marks) < 2:
        return None
    for channel in range(channels):
        value = words[marks[0] * channels + channel]
        if value in (0, 0x80000000):  # silence
            continue
        if all(words[m * channels + channel] == value and words[(m - 1) * channels + channel] != value
               and words[(m + 1) * channels + channel] != value for m in marks):
            wild = struct.unpack("<f", struct.pack("<I", value))[0]
            return (f"the same value ({wild:.3g}) at every {WRITER_BLOCK}th frame of channel {channel + 1}: "
                    "the writer's damage")
    return None


def place_audio(session_dir, name, regions, length, superclock_rate, rate):
    """Puts stereo WAVs on tracks, each (track, file, position, frames) a region from `position`,
    and sets the session range to [0, length), by editing the saved session file: what an import
    in the GUI would leave there. The regions' fades are off, so their first and last samples are
    played unchanged."""
    audiofiles = os.path.join(session_dir, "interchange", name, "audiofiles")
    os.makedirs(audiofiles, exist_ok=True)

    path = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(path)
    root = tree.getroot()
    next_id = int(root.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    def clock(samples):
        # Ardour 7 stores audio-time positions as "a" + superclock ticks...
        return f"a{samples * superclock_rate // rate}"

    def duration(samples, origin):
        # ...and durations as a distance "@" the position it is measured from; 7.3 places a
        # region where its length is measured from.
        return f"{clock(samples)}@{clock(origin)}"

    sources = root.find("Sources")
    for track, wav, position, frames in regions:
        file_name = os.path.basename(wav)
        shutil.copyfile(wav, os.path.join(audiofiles, file_name))
        source_ids = []
        for channel in range(2):
            source_ids.append(new_id())
            ET.SubElement(sources, "Source", {
                "name": file_name, "type": "audio", "flags": "", "id": source_ids[-1], "captured-for": "",
                "channel": str(channel), "origin": file_name, "gain": "1"})

        route = next(r for r in root.iter("Route") if r.get("name") == track)
        # A track that plays from disk hears nothing else: its inputs stay unconnected.
        inputs = [(port.get("name"), c.get("other")) for port in route.iter("Port")
                  if port.get("name", "").startswith(f"{track}/audio_in") for c in port.iter("Connection")]
        if inputs:
            raise ArdourError(f"{name}: the saved session connects track {track}'s inputs: {inputs}")
        playlist = next(p for p in root.iter("Playlist") if p.get("id") == route.get("audio-playlist"))
        region = {
            "name": track, "id": new_id(), "type": "audio", "position": clock(position),
            "length": duration(frames, position), "start": clock(0), "sync-position": clock(0),
            "ancestral-start": clock(0), "ancestral-length": duration(frames, position), "muted": "0", "opaque": "1",
            "locked": "0", "layer": "0", "channels": "2", "scale-amplitude": "1", "envelope-active": "0",
            "fade-in-active": "0", "fade-out-active": "0", "default-fade-in": "0", "default-fade-out": "0",
            "whole-file": "0", "import": "1",
        }
        for channel, source_id in enumerate(source_ids):
            region[f"source-{channel}"] = source_id
            region[f"master-source-{channel}"] = source_id
        ET.SubElement(playlist, "Region", region)

    locations = root.find("Locations")
    ET.SubElement(locations, "Location", {
        "id": new_id(), "name": "session", "start": clock(0), "end": clock(length), "flags": "IsSessionRange",
        "locked": "0", "timestamp": str(int(time.time())), "cue": "0"})

    root.set("id-counter", str(next_id + 1))
    tree.write(path, encoding="UTF-8", xml_declaration=True)
