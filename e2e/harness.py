"""The end-to-end runs' set-up: a Run is a Session (scripts/lib/session.py) in build/e2e/NAME with
what the runs need besides: the Wine 10 chroot and the clean Debian 12 root (built once, cached in
/var/tmp, entered through mounts the clean-up undoes), PipeWire, the program and its window, and
questions to the window (tavrin-layout's boxes and colours, e2e/pixels.py on screenshots).

A check that fails raises Failure with what the run saw: the window's title, a screenshot and the
tail of the program's log. Leaving a Run ends everything it started and then looks for what escaped
the stack: a live process carrying the run's mark (TAVRIN_E2E_RUN in its environment) or a mount of
the run is ended or reported, and makes the run fail.
"""
import contextlib
import fcntl
import os
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

E2E_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(E2E_DIR.parent / "scripts" / "lib"))
sys.path.insert(0, str(E2E_DIR))

from session import (ROOT, Failure, Interrupted, Session, alive, elapsed, log, music_gen_ensure,  # noqa: E402,F401
                     now, tail, wait_until)
import pixels  # noqa: E402

OUT = Path(os.environ.get("TAVRIN_E2E_OUT") or ROOT / "build" / "e2e")
# Wine prefix templates, made once per Wine and output folder.
PREFIX_CACHE = OUT / "cache"
# The Wine 10 chroot lives outside the clone, so a fresh clone reuses it.
CHROOT = Path(os.environ.get("TAVRIN_E2E_CHROOT") or "/var/tmp/tavrin-e2e-trixie")
SUITE = os.environ.get("TAVRIN_E2E_SUITE") or "trixie"
MIRROR = os.environ.get("TAVRIN_E2E_MIRROR") or ""  # empty: debootstrap's own default mirror
# The Debian 12 root the package is installed into, never changed by a run (each run installs into an
# overlay of its own on top of it); packages apt downloads are kept beside it between runs.
DEB_CHROOT = Path(os.environ.get("TAVRIN_E2E_BOOKWORM") or "/var/tmp/tavrin-e2e-bookworm")
DEB_ARCHIVES = Path(str(DEB_CHROOT) + ".debs")
DEADLINE = float(os.environ.get("TAVRIN_E2E_DEADLINE") or 40)
MUSIC_GEN = ROOT / "build" / "native" / "testmusic" / "music_gen"


# ---------------------------------------------------------------- mounts and the cached roots


def mounts():
    r = subprocess.run(["findmnt", "-rn", "-o", "TARGET"], capture_output=True, text=True)
    # findmnt escapes blanks as \x20; the runs' paths have none.
    return r.stdout.split()


def mounts_under(d):
    d = str(d)
    return [m for m in mounts() if m == d or m.startswith(d + "/")]


def unmount(dest):
    for _ in range(30):
        if subprocess.run(["mountpoint", "-q", dest]).returncode:
            return
        if subprocess.run(["umount", "-R", dest], stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.2)
    r = subprocess.run(["umount", "-R", dest], capture_output=True, text=True)
    log(f"cannot unmount {dest}: {r.stderr.strip()}")


@contextlib.contextmanager
def flocked(path, wait=True):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX if wait else fcntl.LOCK_EX | fcntl.LOCK_NB)
        yield fd
    finally:
        os.close(fd)


def alone_on(fd):
    """Whether no one else holds a share of the lock file fd (then this one holds it exclusively)."""
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False


def root_ensure(d, suite, what, check, packages=()):
    """A minimal debootstrap of suite in d with packages installed, built once under the lock
    d.lock (log in d.log); check, a command run in the new root, must succeed. The stamp
    d/.tavrin-e2e-ready marks it complete; a half-built root (no stamp) is removed and built
    again, never while anything is mounted in it."""
    d = Path(d)
    stamp = d / ".tavrin-e2e-ready"
    if stamp.exists():
        return True
    with flocked(f"{d}.lock"):
        if stamp.exists():
            return True
        if mounts_under(d):
            log(f"refusing to rebuild {d}: something is mounted under it: {' '.join(mounts_under(d))}")
            return False
        log(f"building {what} in {d} (a few minutes; log in {d}.log)")
        t0 = now()
        shutil.rmtree(d, ignore_errors=True)
        with open(f"{d}.log", "w") as out:
            def step(argv):
                return subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL).returncode == 0
            ok = step(["debootstrap", "--variant=minbase", suite, str(d)] + ([MIRROR] if MIRROR else []))
            if ok:
                # apt inside needs /proc and /dev, or packages end up half installed.
                try:
                    ok = (step(["mount", "-t", "proc", "proc", f"{d}/proc"])
                          and step(["mount", "--rbind", "/dev", f"{d}/dev"])
                          and step(["mount", "--make-rslave", f"{d}/dev"])
                          and step(["chroot", str(d), "apt-get", "update", "-q"])
                          and (not packages or step(["chroot", str(d), "env", "DEBIAN_FRONTEND=noninteractive",
                                                     "apt-get", "install", "-y", "-q", "--no-install-recommends",
                                                     *packages]))
                          and step(["chroot", str(d), "apt-get", "clean"])
                          and step(["chroot", str(d), "sh", "-c", check]))
                finally:
                    unmount(f"{d}/dev")
                    unmount(f"{d}/proc")
        if not ok or mounts_under(d):
            log(f"building {what} failed (see {d}.log)")
            return False
        stamp.touch()
        log(f"{what} ready in {elapsed(t0)} s")
        return True


def chroot_ensure():
    """The chroot with Wine 10, built once."""
    return root_ensure(CHROOT, SUITE, "the Wine 10 chroot", "WINEDEBUG=-all wine --version",
                       ["wine", "wine64", "fonts-dejavu-core"])


def deb_chroot_ensure():
    """The clean Debian 12 root, built once."""
    return root_ensure(DEB_CHROOT, "bookworm", "a clean Debian 12 root", "true")


def marked_pids(run_dir):
    """Live processes carrying the run mark of run_dir, except this program."""
    want = f"TAVRIN_E2E_RUN={run_dir}".encode()
    me = os.getpid()
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit() or int(p) == me:
            continue
        try:
            with open(f"/proc/{p}/environ", "rb") as f:
                if want not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        if alive(p):
            out.append(int(p))
    return out


def comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


# ---------------------------------------------------------------- a run


class Run(Session):
    """One end-to-end run in OUT/NAME; use it as a context manager."""

    def __init__(self, name):
        super().__init__(OUT / name)
        self.name = name
        self.env["TAVRIN_E2E_RUN"] = str(self.dir)
        self.prefix_cache = PREFIX_CACHE
        self.app = None
        self.app_log = None
        self.wid = None
        self.box = {}
        self.colour = {}
        self.dot_share = 0.6
        self.leftovers = []

    def __enter__(self):
        if [m for m in mounts() if str(self.dir) in m]:
            raise Failure(f"something is still mounted from {self.dir}; not touching it")
        # Processes of an earlier run in this folder that was killed outright.
        for p in marked_pids(self.dir):
            with contextlib.suppress(ProcessLookupError):
                os.kill(p, 9)
        shutil.rmtree(self.dir, ignore_errors=True)
        super().__enter__()
        # The programs draw at 96 dots per inch unless a run says otherwise.
        self.layout_at(96)
        return self

    def __exit__(self, *exc):
        try:
            self.unwind()
            self._unwinding = True  # a signal now waits until the leftovers are ended too
            self.check_leftovers()
        finally:
            self._unwinding = False
            result = super().__exit__(*exc)
        if self.leftovers and exc[0] is None:
            raise Failure("; ".join(self.leftovers))
        return result

    def check_leftovers(self):
        """Whatever still carries this run's mark was started by it and escaped the stack (a service
        that a wine process spawned, say): a fault of the run, reported and ended. The same for
        mounts of the run (those of the chroot: see leave_chroot)."""
        left = marked_pids(self.dir)
        if left:
            self.leftovers.append("processes left behind by this run: "
                                  + " ".join(f"{p}({comm(p)})" for p in left))
            for p in left:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(p, 9)
            # SIGKILL is sent, not done: a process ends a moment later, so the run is over only
            # once they all have; one that still has not after 5 s is reported too.
            if not wait_until(5, "the processes left behind to end",
                              lambda: not any(alive(p) for p in left), say=self.say):
                self.leftovers.append("processes that would not end: "
                                      + " ".join(f"{p}({comm(p)})" for p in left if alive(p)))
        m = [x for x in mounts() if str(self.dir) in x]
        if m:
            self.leftovers.append(f"mounts left behind by this run: {' '.join(m)}")
        for text in self.leftovers:
            self.say(text)

    # -- failing with what was seen

    def fail(self, msg):
        """Raises Failure with the title, a screenshot and the tail of the program's log."""
        seen = []
        if self.wid and self.env.get("DISPLAY"):
            seen.append(f"title '{self.title()}'")
            shot = self.dir / "failure.png"
            if self.shot(shot):
                seen.append(f"screenshot {shot}")
        if self.app_log:
            t = tail(self.app_log)
            if t:
                seen.append(f"{self.app_log} ends:\n    " + t.replace("\n", "\n    "))
        if seen:
            msg += "\n  saw: " + "\n  saw: ".join(seen)
        raise Failure(msg)

    def wait(self, limit, what, cond):
        return wait_until(limit, what, cond, self.say)

    def check(self, ok, msg):
        if not ok:
            self.fail(msg)

    # -- figures

    def note(self, key, value):
        """One measured figure, collected in OUT/measurements.txt (in a lane: the run's own
        measurements.txt, which e2e/run.py adds there in the order of the runs)."""
        with open((self.dir if os.environ.get("TAVRIN_E2E_LANE") else OUT) / "measurements.txt", "a") as f:
            f.write(f"{self.name:<10} {key:<32} {value}\n")
        self.say(f"measured: {key} = {value}")

    def music(self, file, tonic, mode, bpm, secs):
        """The test music file (the generator is deterministic: made once)."""
        path = OUT / "music" / file
        path.parent.mkdir(parents=True, exist_ok=True)
        # One run at a time builds the generator and makes files (the other lane waits).
        with flocked(path.parent / ".lock"):
            if not music_gen_ensure("native"):
                self.fail("cannot build music_gen")
            if not path.exists() or path.stat().st_size == 0 or MUSIC_GEN.stat().st_mtime > path.stat().st_mtime:
                tmp = Path(f"{path}.tmp")
                if subprocess.run([MUSIC_GEN, tmp, str(tonic), mode, str(bpm), str(secs)],
                                  stdout=subprocess.DEVNULL).returncode:
                    self.fail(f"cannot make {path}")
                tmp.replace(path)
        return path

    # -- layout and window

    def layout_at(self, dpi):
        """The window's boxes and colours for a screen of dpi, and the status colours the runs wait for."""
        layout = os.environ.get("TAVRIN_LAYOUT", "")
        r = subprocess.run([layout, str(dpi)], capture_output=True, text=True) if layout else None
        box, colour = {}, {}
        for line in (r.stdout.splitlines() if r and r.returncode == 0 else []):
            f = line.split()
            if len(f) == 6 and f[0] == "box":
                box[f[1]] = tuple(int(v) for v in f[2:])
            elif len(f) == 3 and f[0] == "colour":
                colour[f[1]] = f[2]
        if "client" not in box or "status_listening" not in colour:
            raise Failure(f"tavrin-layout {dpi} printed no layout (TAVRIN_LAYOUT={layout})")
        self.box, self.colour = box, colour
        self.GOOD = colour["status_listening"]  # "Listening"
        self.WARN = colour["status_no_audio"]  # "No audio"
        self.MUTED = colour["status_paused"]  # "Paused" (and "Starting…", "Waiting for audio")
        self.BRIGHT = colour["tempo_stable"]  # the tempo's digits once the tempo is stable

    def title(self):
        return self.run(["xdotool", "getwindowname", self.wid]).stdout.rstrip("\n")

    def title_is(self, want):
        return self.title() == want

    def client_size(self):
        out = self.run(["xdotool", "getwindowgeometry", self.wid]).stdout
        for line in out.splitlines():
            if "Geometry:" in line:
                return line.split()[1]
        return ""

    def client_size_ok(self):
        want = "%dx%d" % self.box["client"][2:4]
        have = self.client_size()
        if have != want:
            self.say(f"client area is {have}, expected {want}")
        return have == want

    def shot(self, path):
        """Screenshot of the window's client area."""
        return self.ok(["import", "-window", self.wid, path])

    def click(self, name):
        """A left click in the middle of one of the layout's boxes."""
        x, y, w, h = self.box[name]
        self.run(["xdotool", "mousemove", "--window", self.wid, x + w // 2, y + h // 2, "click", "1"])

    def picture(self, path):
        try:
            return pixels.Picture(path)
        except OSError:
            return None

    def probe_dot(self, path, colour):
        """The status dot has colour (pixels.dot: the leftmost pixel of colour right of Reset starts a
        dot of the layout's size, most of whose square has exactly that colour)."""
        pic = self.picture(path)
        _, dy, dw, dh = self.box["status_dot"]
        return bool(pic) and pixels.dot(pic, pixels.parse_colour(colour), self.box["status_area"], dw, dy, dh,
                                        self.dot_share)

    def probe_has(self, path, colour, box):
        pic = self.picture(path)
        return bool(pic) and pixels.has(pic, pixels.parse_colour(colour), self.box[box])

    def dot_now(self, colour):
        p = self.dir / "dot.png"
        return self.shot(p) and self.probe_dot(p, colour)

    def wait_for_dot(self, colour, limit):
        return self.wait(limit, f"status dot {colour}", lambda: self.dot_now(colour))

    def tempo_bright(self):
        p = self.dir / "tempo.png"
        return self.shot(p) and self.probe_has(p, self.BRIGHT, "tempo")

    def no_audio_detail(self):
        """The status detail under "No audio" is drawn (in the warning colour, over the bars)."""
        p = self.dir / "detail.png"
        return self.shot(p) and self.probe_has(p, self.colour["status_detail"], "detail_area")

    def title_after(self, limit, want, since, event):
        """Waits up to limit s for the title want; notes the time from since as "EVENT to correct title"."""
        if not self.wait(limit, f"title '{want}'", lambda: self.title_is(want)):
            self.fail(f"title is '{self.title()}' {limit:g} s after {event}")
        self.note(f"{event} to correct title", f"{elapsed(since)} s")

    def paused_keeping(self, want, limit, since):
        """Within limit s of the music stopping the dot turns to the muted colour of "Paused", and
        the title still reads want."""
        if not self.wait_for_dot(self.MUTED, limit):
            self.fail(f"status did not turn Paused ({self.MUTED}) within {limit} s")
        self.note("music stop to Paused", f"{elapsed(since)} s")
        self.check(self.title_is(want), f"the title lost the key and tempo in silence: '{self.title()}'")

    def music_to(self, sink, file, name="paplay"):
        return self.spawn(name, ["paplay", "-d", sink, file])

    # -- the sound server, asked

    def source_outputs(self):
        return self.run(["pactl", "list", "short", "source-outputs"]).stdout

    def capture_open(self):
        """A recording stream exists on the sound server."""
        return bool(self.source_outputs().strip())

    def capture_streams(self):
        return [line.split()[0] for line in self.source_outputs().splitlines() if line.split()]

    def capture_from(self, source):
        """A recording stream records from source (for example other.monitor)."""
        idx = [f[0] for f in (line.split() for line in self.run(["pactl", "list", "short", "sources"]).stdout
                              .splitlines()) if len(f) > 1 and f[1] == source]
        return bool(idx) and any(len(f) > 1 and f[1] == idx[0]
                                 for f in (line.split() for line in self.source_outputs().splitlines()))

    def default_moves_to(self, sink):
        """Makes sink the default output; the capture must follow to its monitor within 5 s."""
        self.check(self.ok(["pactl", "set-default-sink", sink]), f"cannot make {sink} the default output")
        t = now()
        if not self.wait(5, f"capture from {sink}.monitor", lambda: self.capture_from(f"{sink}.monitor")):
            self.fail(f"the capture did not move to {sink}.monitor: {self.source_outputs()}")
        self.note("default change to capture moved", f"{elapsed(t)} s")

    def start_pipewire(self, *sinks):
        """PipeWire with WirePlumber and its PulseAudio service on a private D-Bus session bus, all
        in DIR/pw; null sinks made through the PulseAudio service, the first the default."""
        d = self.dir / "pw"
        d.mkdir(parents=True, exist_ok=True)
        d.chmod(0o700)
        self.env.update(XDG_RUNTIME_DIR=str(d), HOME=str(d))
        self.spawn("dbus", ["dbus-daemon", "--session", "--nofork", f"--address=unix:path={d}/bus"])
        if not self.wait(10, "the D-Bus session bus", lambda: (d / "bus").is_socket()):
            self.fail("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={d}/bus"
        self.spawn("pipewire", ["pipewire"])
        if not self.wait(10, "PipeWire", lambda: (d / "pipewire-0").is_socket()):
            self.fail(f"PipeWire did not start (see {self.dir}/pipewire.log)")
        self.spawn("wireplumber", ["wireplumber"])
        self.spawn("pipewire-pulse", ["pipewire-pulse"])
        self.env["PULSE_SERVER"] = f"unix:{d}/pulse/native"
        if not self.wait(15, "PipeWire's PulseAudio service", self.pactl_ok):
            self.fail("pipewire-pulse did not answer")
        for s in sinks:
            name, rate, ch, _ = self.sink_spec(s)
            self.check(self.ok(["pactl", "load-module", "module-null-sink", f"sink_name={name}",
                                f"sink_properties=device.description={name}", f"rate={rate}", f"channels={ch}"]
                               + self.channel_map(ch)), f"cannot make the sink {name} on PipeWire")
        first = self.sink_spec(sinks[0])[0]

        # WirePlumber must be up for the default to stick; it answers "Not supported" until then.
        def set_default():
            return (self.ok(["pactl", "set-default-sink", first])
                    and self.run(["pactl", "get-default-sink"]).stdout.strip() == first)
        if not self.wait(15, f"the default sink {first}", set_default):
            self.fail(f"cannot make {first} the default sink")
        name = [line.split(": ", 1)[1] for line in self.run(["pactl", "info"]).stdout.splitlines()
                if line.startswith("Server Name")]
        self.say(f"PipeWire ({name[0] if name else '?'}) with sinks: {' '.join(sinks)}")

    # -- processes, measured

    @staticmethod
    def cpu_ticks(path):
        with open(path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime

    def cpu_percent(self, pid, secs):
        """CPU use of pid (user + system time from /proc) over secs, in percent of one core."""
        tck = os.sysconf("SC_CLK_TCK")
        a, t0 = self.cpu_ticks(f"/proc/{pid}/stat"), now()
        time.sleep(secs)
        b = self.cpu_ticks(f"/proc/{pid}/stat")
        return f"{(b - a) / tck / (now() - t0) * 100:.1f}"

    def cpu_threads(self, pid, secs):
        """The same per thread of pid, busiest four first: "tid:name %, …"."""
        tck = os.sysconf("SC_CLK_TCK")

        def sample():
            out = {}
            for t in os.listdir(f"/proc/{pid}/task"):
                with contextlib.suppress(OSError, IndexError):
                    name = Path(f"/proc/{pid}/task/{t}/comm").read_text().strip().replace(" ", "_")
                    out[t] = (self.cpu_ticks(f"/proc/{pid}/task/{t}/stat"), name)
            return out
        before, t0 = sample(), now()
        time.sleep(secs)
        after, w = sample(), now() - t0
        rows = sorted(((after[t][0] - before[t][0]) / tck / w * 100, f"{t}:{after[t][1]}")
                      for t in after if t in before and after[t][0] > before[t][0])
        return ", ".join(f"{n} {p:.1f}%" for p, n in reversed(rows[-4:]))

    @staticmethod
    def rss_mib(pid):
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return f"{int(line.split()[1]) / 1024:.1f}"
        return "?"

    # -- the native program

    def start_native(self, binary, name="tavrin"):
        """Starts the Linux program and waits for its window."""
        t0 = now()
        self.app = self.spawn(name, [binary])
        self.app_log = self.dir / f"{name}.log"
        self.wait_window(15, ["--classname", "^tavrin$"], "tavrin", t0)

    def wait_window(self, limit, search, what, t0):
        self.wid = None

        def found():
            if not alive(self.app.pid):
                self.fail(f"{what} exited early (status {self.app.poll()})")
            out = self.run(["xdotool", "search", "--onlyvisible", *search]).stdout.split()
            self.wid = out[0] if out else None
            return self.wid is not None
        if not self.wait(limit, "the Tavrin window", found):
            self.fail(f"no window appeared (see {self.app_log})")
        self.say(f"window {self.wid} after {elapsed(t0)} s (pid {self.app.pid})")

    # -- Wine in the chroot

    def mount(self, kind, src, dest):
        """A mount that the clean-up undoes."""
        Path(dest).mkdir(parents=True, exist_ok=True)
        if kind == "proc":
            ok = self.ok(["mount", "-t", "proc", "proc", dest])
        elif kind == "rbind":
            ok = self.ok(["mount", "--rbind", src, dest]) and self.ok(["mount", "--make-rslave", dest])
        elif kind == "overlay":
            ok = self.ok(["mount", "-t", "overlay", "overlay", "-o", src, dest])
        else:
            ok = self.ok(["mount", "--bind", src, dest])
        if not ok and kind != "proc" and self.ok(["mountpoint", "-q", dest]):
            self.push(unmount, str(dest))  # half done (rbind without rslave): still undone
        elif ok:
            self.push(unmount, str(dest))
        if not ok:
            self.fail(f"cannot mount {dest}")

    def chroot_unstale(self):
        """With the chroot's lock held alone, anything mounted or running in the chroot was left by a run
        that was killed outright (SIGKILL, a lost machine): end those processes and unmount,
        deepest first."""
        if not mounts_under(CHROOT):
            return True
        self.say(f"cleaning up after an earlier run that was killed: {' '.join(mounts_under(CHROOT))}")
        for p in os.listdir("/proc"):
            if p.isdigit():
                with contextlib.suppress(OSError):
                    if os.readlink(f"/proc/{p}/root") == str(CHROOT):
                        os.kill(int(p), 9)
        time.sleep(0.5)
        for m in sorted(mounts_under(CHROOT), reverse=True):
            unmount(m)
        return not mounts_under(CHROOT)

    def enter_chroot(self):
        """Mounts what the programs inside need: /proc, /dev, the X socket folder and the output
        folder (at the same path, so the run folder and the prefix template have one name).

        Runs in parallel lanes share these mounts: each run using them holds CHROOT.lock shared
        until its clean-up, the first one mounts, the last one to leave unmounts (a tool that wants
        the chroot to itself takes the lock exclusively). Joining and leaving happen under
        CHROOT.join. A run killed outright drops its share with its descriptor, so whoever finds no
        other share left is the last user, and the next first user cleans up after it."""
        if not chroot_ensure():
            self.fail("no Wine 10 chroot")
        with flocked(f"{CHROOT}.join"):
            users = os.open(f"{CHROOT}.lock", os.O_WRONLY | os.O_CREAT, 0o644)
            self.push(self.leave_chroot, users)
            fcntl.flock(users, fcntl.LOCK_SH)  # waits while the chroot is someone's alone
            if alone_on(users):
                # Nobody else uses the chroot: whatever is mounted or running in it was left by a
                # run that was killed outright.
                if not self.chroot_unstale():
                    self.fail(f"something is still mounted under {CHROOT}: {' '.join(mounts_under(CHROOT))}")
            else:
                self.say(f"sharing the mounts of {CHROOT} with another run")
            # Back to a share (a failed upgrade dropped it; nobody joins or leaves meanwhile).
            fcntl.flock(users, fcntl.LOCK_SH)
            t = str(CHROOT)
            self.mount_shared("proc", "proc", f"{t}/proc")
            self.mount_shared("rbind", "/dev", f"{t}/dev")
            self.mount_shared("bind", "/tmp/.X11-unix", f"{t}/tmp/.X11-unix")
            self.mount_shared("bind", str(OUT), f"{t}{OUT}")  # another output folder's runs add theirs

    def mount_shared(self, kind, src, dest):
        """A mount of the chroot unless it is there already; undone by its last user (leave_chroot),
        not by this run's stack. Binds are private, so that what the other lanes mount in the
        output folder meanwhile (the package run's root) does not appear in the chroot."""
        if self.ok(["mountpoint", "-q", dest]):
            return
        Path(dest).mkdir(parents=True, exist_ok=True)
        if kind == "proc":
            ok = self.ok(["mount", "-t", "proc", "proc", dest])
        else:
            ok = (self.ok(["mount", "--rbind" if kind == "rbind" else "--bind", src, dest])
                  and self.ok(["mount", "--make-rslave" if kind == "rbind" else "--make-private", dest]))
        if not ok:
            self.fail(f"cannot mount {dest}")

    def leave_chroot(self, users):
        """This run no longer uses the chroot; the last user unmounts everything under it (deepest
        first), and what stays mounted fails its run."""
        try:
            with flocked(f"{CHROOT}.join"):
                if alone_on(users):
                    for m in sorted(mounts_under(CHROOT), reverse=True):
                        unmount(m)
                    left = mounts_under(CHROOT)
                    if left:
                        self.leftovers.append(f"mounts left behind by this run: {' '.join(left)}")
        finally:
            os.close(users)

    def use_wine_chroot(self):
        self.wine_kind = "chroot"
        self.prefix = self.dir / "pfx"
        (self.dir / "home").mkdir(exist_ok=True)

    def wine_argv(self, prefix):
        if self.wine_kind != "chroot":
            return super().wine_argv(prefix)
        # The output folder is bound at the same path inside the chroot, so paths match on both sides.
        e = self.env
        return ["chroot", str(CHROOT), "env", f"WINEPREFIX={prefix}", f"HOME={self.dir}/home",
                f"XDG_RUNTIME_DIR={self.dir}/pulse", f"DISPLAY={e.get('DISPLAY', '')}",
                f"PULSE_SERVER={e.get('PULSE_SERVER', '')}", f"PULSE_CLIENTCONFIG={e.get('PULSE_CLIENTCONFIG', '')}",
                f"WINEDEBUG={e['WINEDEBUG']}", f"WINEDLLOVERRIDES={e['WINEDLLOVERRIDES']}"]

    def start_app(self, name="tavrin"):
        """Copies tavrin.exe into the run folder, starts it and waits for its window."""
        (self.dir / "app").mkdir(exist_ok=True)
        shutil.copyfile(os.environ["TAVRIN_EXE"], self.dir / "app" / "tavrin.exe")
        t0 = now()
        self.app = self.spawn(name, self.wine_argv(self.prefix) + ["wine", self.dir / "app" / "tavrin.exe"])
        self.app_log = self.dir / f"{name}.log"
        # Wine also makes hidden IME windows with the same class: only the visible one counts.
        self.wait_window(30, ["--class", "tavrin.exe"], "tavrin.exe", t0)

    def start_wine_app(self):
        """tavrin.exe under Wine 10 (the trixie root, which can capture in loopback)."""
        self.enter_chroot()
        self.use_wine_chroot()
        self.start_wineserver()
        self.start_app()

    def stop_app(self):
        self.stop(self.app, "tavrin.exe")

    def app_unix_pid(self):
        """The Unix process that is tavrin.exe (the one Wine renamed after the program)."""
        for p in marked_pids(self.dir):
            if comm(p) == "tavrin.exe":
                return p
        self.fail("cannot find the tavrin.exe process")

    def render_guid(self, name):
        """The GUID of Wine's playback endpoint whose friendly name is name (the sink's description)."""
        out = self.wine("wine", "reg", "query",
                        r"HKLM\Software\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render", "/s").stdout
        guid = None
        for line in out.replace("\r", "").splitlines():
            if line.startswith("HKEY_"):
                i = line.find("Render\\{")
                j = line.find("}", i)
                guid = line[i + 8:j] if i >= 0 and j > i else None
            elif guid and "REG_SZ" in line and line.split(None, 2)[1:2] == ["REG_SZ"] \
                    and line.split("REG_SZ", 1)[1].strip() == name:
                return guid
        return None

    # -- the Debian 12 root

    def deb_root(self, root):
        """root becomes a writable copy of the clean root (an overlay: the root itself is never
        written), with /proc, /dev, the X socket folder, the run's sound server folder (at the same
        path) and the package cache mounted."""
        if not deb_chroot_ensure():
            self.fail("no Debian 12 root")
        for d in (self.dir / "overlay" / "upper", self.dir / "overlay" / "work", root, DEB_ARCHIVES / "partial"):
            Path(d).mkdir(parents=True, exist_ok=True)
        self.mount("overlay", f"lowerdir={DEB_CHROOT},upperdir={self.dir}/overlay/upper,"
                              f"workdir={self.dir}/overlay/work", root)
        self.mount("proc", "proc", f"{root}/proc")
        self.mount("rbind", "/dev", f"{root}/dev")
        self.mount("bind", "/tmp/.X11-unix", f"{root}/tmp/.X11-unix")
        self.mount("bind", str(DEB_ARCHIVES), f"{root}/var/cache/apt/archives")
        self.mount("bind", str(self.dir / "pulse"), f"{root}{self.dir}/pulse")


class Sampler(threading.Thread):
    """A figure measured in the background (the CPU use while a run looks at the window)."""

    def __init__(self, fn, *args):
        super().__init__(daemon=True)
        self.fn, self.args, self.value, self.error = fn, args, None, None
        self.start()

    def run(self):
        try:
            self.value = self.fn(*self.args)
        except Exception as e:  # the process went away, say
            self.error = e
