#!/usr/bin/env python3
"""Checks the Debian package the way a user and Debian's own tools meet it.

    check_package.py CHECK PACKAGE.deb --version VERSION

CHECK is one of:
  contents   the control fields, and exactly the files a user should get, with the right modes
  depends    every library the binaries link or the framework opens is declared, runtime packages
             only, each one a package this Debian release has
  installed  the package unpacked into a throw-away root, its tool's --version and info run
             from there, and its Standalone started as a user would, by name from the PATH and by
             its full path, until its interface's web engine runs
  lintian    lintian reports no error

Everything is read from the package itself and from the system's package database (dpkg), so the
checks work offline.
"""

import argparse
import json
import os
import platform
import re
import subprocess
import sys
import tempfile
import time

ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
MULTIARCH = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True,
                           check=True).stdout.strip()
VST3_ARCH_DIR = platform.machine() + "-linux"

EXPECTED_FILES = {
    f"usr/lib/vst3/Cadenzor.vst3/Contents/{VST3_ARCH_DIR}/Cadenzor.so": "rw-r--r--",
    "usr/lib/vst3/Cadenzor.vst3/Contents/Resources/moduleinfo.json": "rw-r--r--",
    "usr/lib/lv2/Cadenzor.lv2/libCadenzor.so": "rw-r--r--",
    "usr/lib/lv2/Cadenzor.lv2/manifest.ttl": "rw-r--r--",
    "usr/lib/lv2/Cadenzor.lv2/dsp.ttl": "rw-r--r--",
    "usr/lib/lv2/Cadenzor.lv2/ui.ttl": "rw-r--r--",
    "usr/bin/cadenzor": "rwxr-xr-x",
    "usr/bin/cadenzor-standalone": "rwxr-xr-x",
    "usr/share/man/man1/cadenzor.1.gz": "rw-r--r--",
    "usr/share/man/man1/cadenzor-standalone.1.gz": "rw-r--r--",
    "usr/share/applications/cadenzor.desktop": "rw-r--r--",
    "usr/share/icons/hicolor/scalable/apps/cadenzor.svg": "rw-r--r--",
    "usr/share/doc/cadenzor/copyright": "rw-r--r--",
    "usr/share/doc/cadenzor/changelog.gz": "rw-r--r--",
}

# Libraries the framework opens by name while running, which no linker records. The soname is
# what is opened (or what the development link it opens points to); the owning package must be
# declared. The web view and the window system are needed for any window; FFmpeg only for MP3 and
# M4A reference tracks.
OPENED_FOR_WINDOWS = ["libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                      "libXrandr.so.2", "libXrender.so.1", "libglib-2.0.so.0", "libgtk-3.so.0",
                      "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0"]
OPENED_FOR_REFERENCES = ["libavformat.so.59", "libavcodec.so.59", "libswresample.so.4", "libavutil.so.57"]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, check=True, **kwargs).stdout


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).strip()


def relations(text):
    """'a (>= 1), b | c' -> [['a'], ['b', 'c']]"""
    groups = []
    for group in filter(None, (g.strip() for g in text.split(","))):
        groups.append([re.sub(r"\s*[(\[].*$", "", alt.strip()).split(":")[0] for alt in group.split("|")])
    return groups


def installed_package(name):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name], capture_output=True, text=True)
    return out.returncode == 0 and out.stdout.strip() == "install ok installed"


def owners_of_sonames(sonames):
    """{soname: the installed package holding it, or None}, in one query of the package database."""
    paths = {}
    for soname in set(sonames):
        # dpkg knows a file under the name its package ships: in /lib or /usr/lib (one folder on a
        # merged /usr), as the soname's link or as the file the link names.
        for folder in (f"/usr/lib/{MULTIARCH}", f"/lib/{MULTIARCH}", "/usr/lib", "/lib"):
            path = os.path.join(folder, soname)
            if os.path.exists(path):
                real = os.path.join(folder, os.path.basename(os.path.realpath(path)))
                paths.setdefault(soname, []).extend([path, real])
    owners = {soname: None for soname in sonames}
    if paths:
        queried = sorted({p for candidates in paths.values() for p in candidates})
        out = subprocess.run(["dpkg", "-S"] + queried, capture_output=True, text=True)
        owner_of_path = {}
        for line in out.stdout.splitlines():
            package, _, path = line.partition(": ")
            owner_of_path[path] = package.split(":")[0]
        for soname, candidates in paths.items():
            owners[soname] = next((owner_of_path[p] for p in candidates if p in owner_of_path), None)
    return owners


def unpack(deb, into):
    subprocess.run(["dpkg-deb", "-x", deb, into], check=True)


def elf_files(root):
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def check_contents(deb, version, failures):
    expected_fields = {
        "Package": "cadenzor",
        "Version": version,
        "Architecture": ARCH,
        "Section": "sound",
    }
    for name, value in expected_fields.items():
        got = field(deb, name)
        if got != value:
            failures.append(f"control field {name} is '{got}', expected '{value}'")
    maintainer = field(deb, "Maintainer")
    if not re.fullmatch(r"[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[^@<>\s]+>", maintainer):
        failures.append(f"Maintainer '{maintainer}' is not 'Name <address>'")
    description = field(deb, "Description").splitlines()
    if len(description) < 3:
        failures.append("the Description has no extended text")

    listed = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        # drwxr-xr-x root/root 0 2024-01-01 00:00 ./usr/bin/
        parts = line.split(None, 5)
        mode, owner, path = parts[0], parts[1], parts[5]
        if owner != "root/root":
            failures.append(f"{path} belongs to {owner}, not root/root")
        if mode.startswith("d"):
            if mode[1:] != "rwxr-xr-x":
                failures.append(f"folder {path} has mode {mode}")
            continue
        listed[path.removeprefix("./")] = mode[1:]

    for path in sorted(set(EXPECTED_FILES) - set(listed)):
        failures.append(f"missing from the package: /{path}")
    for path in sorted(set(listed) - set(EXPECTED_FILES)):
        failures.append(f"not expected in the package: /{path}")
    for path, mode in sorted(listed.items()):
        if path in EXPECTED_FILES and mode != EXPECTED_FILES[path]:
            failures.append(f"/{path} has mode {mode}, expected {EXPECTED_FILES[path]}")

    # The desktop entry must start a program the package installs, with an icon it installs.
    with tempfile.TemporaryDirectory() as root:
        unpack(deb, root)
        entry = dict(line.split("=", 1) for line in
                     open(os.path.join(root, "usr/share/applications/cadenzor.desktop")).read().splitlines()
                     if "=" in line)
        program = entry.get("Exec", "").split()[0] if entry.get("Exec") else ""
        if not program.startswith("/") or not os.path.isfile(os.path.join(root, program.lstrip("/"))):
            failures.append(f"the desktop entry starts '{program}', which the package does not install")
        icon = entry.get("Icon", "")
        if not os.path.isfile(os.path.join(root, f"usr/share/icons/hicolor/scalable/apps/{icon}.svg")):
            failures.append(f"the desktop entry's icon '{icon}' is not installed")
        for path in elf_files(root):
            if "not stripped" in run(["file", "-b", path]):
                failures.append(f"/{os.path.relpath(path, root)} is not stripped")


def check_depends(deb, version, failures):
    depends = relations(field(deb, "Depends"))
    recommends = relations(field(deb, "Recommends"))
    depended = {name for group in depends for name in group}
    recommended = {name for group in recommends for name in group}
    print("Depends:", ", ".join(" | ".join(g) for g in depends))
    print("Recommends:", ", ".join(" | ".join(g) for g in recommends))

    for name in sorted(depended | recommended):
        if name.endswith("-dev"):
            failures.append(f"{name} is a development package")
    # A group is satisfiable here when one of its choices is a package this system has installed
    # from its archive: the build machine runs every binary in the package.
    for group in depends + recommends:
        if not any(installed_package(name) for name in group):
            failures.append(f"no package of '{' | '.join(group)}' is known to dpkg on this system")

    # What the binaries link: each library's package must be declared.
    with tempfile.TemporaryDirectory() as root:
        unpack(deb, root)
        needed = {}
        for path in elf_files(root):
            for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-d", path])):
                needed.setdefault(soname, []).append("/" + os.path.relpath(path, root))
    owners = owners_of_sonames(list(needed) + OPENED_FOR_WINDOWS + OPENED_FOR_REFERENCES)
    for soname, users in sorted(needed.items()):
        if owners[soname] is None:
            failures.append(f"{soname}, needed by {', '.join(users)}, belongs to no installed package")
        elif owners[soname] not in depended:
            failures.append(f"{soname} ({owners[soname]}), needed by {', '.join(users)}, is not in Depends")

    for sonames, declared, what in ((OPENED_FOR_WINDOWS, depended, "Depends"),
                                    (OPENED_FOR_REFERENCES, recommended, "Recommends")):
        for soname in sonames:
            if owners[soname] is None:
                failures.append(f"{soname} is not installed here, so its package cannot be checked")
            elif owners[soname] not in declared:
                failures.append(f"{soname} ({owners[soname]}) is opened while running but not in {what}")


def web_engine_child(parent):
    """The pid of a web engine process the Standalone started, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if ppid == parent and b"--juce-gtkwebkitfork-child" in args:
            return int(entry)
    return None


def descendants(root_pid):
    """Every process below root_pid now (the web engine, WebKit's web and network processes)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    found, frontier = set(), [root_pid]
    while frontier:
        parent = frontier.pop()
        for pid, ppid in parents.items():
            if ppid == parent and pid not in found:
                found.add(pid)
                frontier.append(pid)
    return found


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def start_standalone(command, root, failures):
    """Starts the unpacked Standalone as a user would and waits for its interface's web engine."""
    home = os.path.join(root, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, PATH=os.path.join(root, "usr/bin") + ":" + os.environ["PATH"])
    # From a folder of its own, so a program looked for in the current folder is not found there.
    app = subprocess.Popen(command, cwd=home, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # The engine starts within a second or two; a minute is only a bound for a loaded machine.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if app.poll() is not None:
                failures.append(f"'{' '.join(command)}' ended with {app.returncode} before its interface's "
                                f"web engine started: {app.stderr.read().decode(errors='replace').strip()[-500:]}")
                return
            if web_engine_child(app.pid) is not None:
                print(f"'{' '.join(command)}' started its web engine")
                return
            time.sleep(0.2)
        failures.append(f"'{' '.join(command)}' started no web engine within a minute")
    finally:
        started = descendants(app.pid)
        if app.poll() is None:
            app.terminate()
            try:
                app.wait(timeout=20)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        # What the window started ends with it, and may write into the home folder until then:
        # wait for it before that folder goes, and fail if anything outlives its host.
        deadline = time.monotonic() + 10
        while any(running(pid) for pid in started) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = sorted(pid for pid in started if running(pid))
        if left:
            failures.append(f"'{' '.join(command)}' left processes {left} running 10 s after it ended")


def check_installed(deb, version, failures):
    with tempfile.TemporaryDirectory() as root:
        unpack(deb, root)
        tool = os.path.join(root, "usr/bin/cadenzor")
        out = subprocess.run([tool, "--version"], capture_output=True, text=True, timeout=120)
        if out.returncode != 0 or out.stdout.strip() != f"cadenzor {version}":
            failures.append(f"the installed 'cadenzor --version' said '{out.stdout.strip()}' "
                            f"(exit status {out.returncode}), expected 'cadenzor {version}'")
        out = subprocess.run([tool, "info"], capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            failures.append(f"the installed 'cadenzor info' exited with {out.returncode}: {out.stderr.strip()}")
        else:
            info = json.loads(out.stdout)
            print(f"installed cadenzor info: {info['name']} {info['version']}, latency {info['latencySamples']}, "
                  f"{len(info['parameters'])} parameters")
            if info["name"] != "Cadenzor" or info["version"] != version:
                failures.append(f"the installed tool describes {info['name']} {info['version']}, "
                                f"expected Cadenzor {version}")

        if not os.environ.get("DISPLAY"):
            failures.append("no DISPLAY: the Standalone needs one (run under xvfb-run, as scripts/test.sh does)")
            return
        # By name from the PATH, as in a terminal, and by the full path, as the desktop entry does.
        for command in (["cadenzor-standalone"], [os.path.join(root, "usr/bin/cadenzor-standalone")]):
            start_standalone(command, root, failures)


def check_lintian(deb, version, failures):
    out = subprocess.run(["lintian", "--info", "--display-info", "--show-overrides", deb],
                         capture_output=True, text=True)
    print(out.stdout, end="")
    print(out.stderr, end="", file=sys.stderr)
    errors = [line for line in out.stdout.splitlines() if line.startswith("E:")]
    failures.extend(f"lintian: {line}" for line in errors)
    # lintian's status is not zero when it found an error; without one, it did not run through
    if out.returncode != 0 and not errors:
        failures.append(f"lintian itself failed with {out.returncode}")


CHECKS = {
    "contents": check_contents,
    "depends": check_depends,
    "installed": check_installed,
    "lintian": check_lintian,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("deb")
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    if not os.path.isfile(args.deb):
        print(f"check_package: {args.deb} does not exist (build the cadenzor_deb target)", file=sys.stderr)
        return 1
    failures = []
    CHECKS[args.check](args.deb, args.version, failures)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{args.check}: {'ok' if not failures else f'{len(failures)} problem(s)'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
