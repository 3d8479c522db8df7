"""What scripts/run.sh, scripts/run-windows.sh and the end-to-end runs (e2e/harness.py) all do.

A Session is a folder and a clean-up stack. Everything it starts or claims afterwards (programs,
a private X display under a lock, a private PulseAudio, a Wine prefix and its wineserver, mounts)
goes on the stack, and leaving the `with` block undoes the stack, last first, on every way out: the
end, an exception, SIGINT, SIGTERM, SIGHUP. Programs are started in process groups of their own and
ended by their group (SIGTERM, 5 s, then SIGKILL); wineservers with "wineserver -k".

Run it with Debian's /usr/bin/python3 (standard library only here).
"""
import contextlib
import fcntl
import os
import random
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


class Failure(Exception):
    """A check that did not hold, with what the run saw at that moment."""


class Interrupted(BaseException):
    """SIGINT, SIGTERM or SIGHUP arrived; `code` is the exit status the shell would give."""

    def __init__(self, signum):
        super().__init__(f"interrupted by signal {signum}")
        self.code = 128 + signum


def now():
    return time.monotonic()


def elapsed(t0):
    return f"{time.monotonic() - t0:.1f}"


def wait_until(limit, what, cond, say=log):
    """Polls cond() every 0.1 s until it is true; False (after saying what) when limit s pass."""
    end = now() + limit
    while True:
        if cond():
            return True
        if now() > end:
            say(f"timed out after {limit:g} s waiting for: {what}")
            return False
        time.sleep(0.1)


def alive(pid):
    """The process exists and has not exited (a zombie waiting to be reaped has)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("State:"):
                    return "Z" not in line.split(None, 2)[1]
    except OSError:
        return False
    return False


def tail(path, lines=5):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:]).rstrip()
    except OSError:
        return ""


# ---------------------------------------------------------------- Debian packages


def missing_packages(pkgs):
    out = []
    for p in pkgs:
        r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True)
        if "install ok installed" not in r.stdout:
            out.append(p)
    return out


def need_packages(pkgs, say="setup"):
    """Installs the Debian packages that are missing (with sudo when not root)."""
    missing = missing_packages(pkgs)
    if not missing:
        return True
    print(f"{say}: installing {' '.join(missing)}", flush=True)
    sudo = [] if os.getuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return (subprocess.run(sudo + ["apt-get", "update", "-q"], env=env).returncode == 0
            and subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends"] + missing,
                               env=env).returncode == 0)


def music_gen_ensure(preset):
    """Builds the test music generator with the CMake preset; returns build/PRESET/testmusic/music_gen."""
    quiet = dict(stdout=subprocess.DEVNULL, cwd=ROOT)
    if not (ROOT / "build" / preset / "CMakeCache.txt").exists():
        if subprocess.run(["cmake", "--preset", preset], **quiet).returncode:
            return None
    if subprocess.run(["cmake", "--build", f"build/{preset}", "--target", "music_gen"], **quiet).returncode:
        return None
    return ROOT / "build" / preset / "testmusic" / "music_gen"


# ---------------------------------------------------------------- the session


class Session:
    """A folder, an environment for what it starts, and the clean-up stack.

    clean_env: start from the caller's environment without DISPLAY, PULSE_SERVER and WINEPREFIX
    (the end-to-end runs), or keep them (scripts/run.sh on a desktop).
    """

    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def __init__(self, folder, clean_env=True, say=log):
        self.dir = Path(folder)
        self.say = say
        self.env = dict(os.environ)
        if clean_env:
            for k in ("DISPLAY", "PULSE_SERVER", "WINEPREFIX", "PULSE_CLIENTCONFIG"):
                self.env.pop(k, None)
        self.env["WINEDEBUG"] = os.environ.get("TAVRIN_WINEDEBUG", "-all")
        self.env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        self.stack = contextlib.ExitStack()
        self.procs = {}  # name -> Popen, the last started under that name
        self._old = {}
        self._unwinding = False
        self._pending = None
        self.xvfb = self.pulse = None
        self.wine_kind = None
        self.prefix_cache = None

    # -- entering and leaving

    def _on_signal(self, signum, _frame):
        if self._unwinding:  # the clean-up finishes first; the signal's status is kept
            self._pending = signum
            return
        raise Interrupted(signum)

    def __enter__(self):
        self.dir.mkdir(parents=True, exist_ok=True)
        for s in self.SIGNALS:
            self._old[s] = signal.signal(s, self._on_signal)
        return self

    def unwind(self):
        """Undoes the stack, last pushed first; a signal meanwhile waits until it is done."""
        self._unwinding = True
        try:
            while True:
                try:
                    self.stack.close()
                    break
                except Exception as e:  # one step failing must not stop the others
                    self.say(f"clean-up: {e}")
        finally:
            self._unwinding = False

    def __exit__(self, *exc):
        try:
            self.unwind()
        finally:
            for s, h in self._old.items():
                signal.signal(s, h)
        if self._pending is not None:  # a signal during the clean-up still ends the program
            raise Interrupted(self._pending)
        return False

    def push(self, fn, *args):
        self.stack.callback(fn, *args)

    # -- programs

    def spawn(self, name, argv, env=None, stdout_to_log=True):
        """Starts argv in a process group of its own, output in DIR/NAME.log (or this program's own
        output), stopped by the clean-up."""
        with open(self.dir / f"{name}.log", "wb") if stdout_to_log else contextlib.nullcontext() as out:
            p = subprocess.Popen([str(a) for a in argv], stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT if out else None, env=self.env if env is None else env,
                                 start_new_session=True)
        p.name = name
        self.procs[name] = p
        self.push(self.stop, p)
        return p

    def stop(self, p, name=None):
        """SIGTERM to the process's group, up to 5 s for the process to exit, then SIGKILL; reaps it
        and ends whatever is left of its group."""
        name = name or getattr(p, "name", str(p.pid))
        if getattr(p, "group_ended", False):  # the clean-up's second call: the group number may be reused
            return
        if p.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(p.pid, signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                self.say(f"{name} ({p.pid}) ignored SIGTERM; killing it")
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        # The group's number stays taken while any member lives, so this reaches only what is left of it.
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(p.pid, signal.SIGKILL)
        p.group_ended = True

    def run(self, argv, check=False, **kw):
        """A short command with the session's environment; its output as text."""
        kw.setdefault("stdin", subprocess.DEVNULL)
        if kw.pop("capture_output", True):  # what is not sent elsewhere is captured
            kw.setdefault("stdout", subprocess.PIPE)
            kw.setdefault("stderr", subprocess.PIPE)
        kw.setdefault("env", self.env)
        r = subprocess.run([str(a) for a in argv], text=True, **kw)
        if check and r.returncode:
            raise Failure(f"{' '.join(map(str, argv))} failed: {(r.stderr or '').strip()}")
        return r

    def ok(self, argv):
        return self.run(argv).returncode == 0

    def fail(self, msg):
        raise Failure(msg)

    # -- X server

    def start_xvfb(self, dpi=None):
        """A private X server on a free display; sets DISPLAY in the session's environment.

        Xvfb's own choice (-displayfd) is not safe here: started so it writes no lock file, so two
        servers started at once take the same display. A display is claimed instead with a lock held
        until the session ends, and one whose socket exists is never taken."""
        n = 100 + random.randrange(400)
        fd = None
        for _ in range(200):
            if not (os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock")):
                fd = os.open(f"/tmp/.tavrin-e2e-X{n}.lock", os.O_WRONLY | os.O_CREAT, 0o644)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    if not os.path.exists(f"/tmp/.X11-unix/X{n}"):
                        break
                except BlockingIOError:
                    pass
                os.close(fd)
                fd = None
            n = 100 + (n - 99) % 400
        if fd is None:
            self.fail("no free X display")
        self.push(os.close, fd)  # released after the server has stopped
        # -noreset: by default the server resets when its last client leaves, and a program
        # connecting during the reset is refused ("cannot open the X display"); the readiness probe
        # below is such a last client.
        argv = ["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-nolisten", "local",
                "-noreset"]
        if dpi:
            argv += ["-dpi", str(dpi)]
        self.xvfb = self.spawn("xvfb", argv)
        self.env["DISPLAY"] = f":{n}"
        if not wait_until(10, f"X server :{n} to answer",
                          lambda: self.ok(["xdotool", "getdisplaygeometry"]), self.say):
            self.fail(f"X server :{n} does not answer (see {self.dir}/xvfb.log)")
        self.say(f"Xvfb :{n} (pid {self.xvfb.pid})")
        return self.xvfb

    # -- sound server

    @staticmethod
    def channel_map(ch):
        return ["channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe"] if ch == 6 else []

    @staticmethod
    def sink_spec(spec):
        """"NAME:RATE[:CHANNELS[:DESCRIPTION]]" -> (name, rate, channels, description)."""
        parts = spec.split(":", 3) + [None, None]
        name, rate, ch, desc = parts[0], parts[1], parts[2], parts[3]
        return name, rate, int(ch or 2), desc or name

    def pactl_ok(self):
        return self.ok(["pactl", "info"])

    def start_pulse(self, *sinks):
        """PulseAudio with one null sink per "NAME:RATE[:CHANNELS[:DESCRIPTION]]", the first the
        default; its socket, HOME and XDG_RUNTIME_DIR in DIR/pulse. Started again with the same
        sinks it listens on the same socket."""
        d = self.dir / "pulse"
        d.mkdir(parents=True, exist_ok=True)
        d.chmod(0o700)
        lines = [f"load-module module-native-protocol-unix auth-anonymous=1 socket={d}/native"]
        for s in sinks:
            name, rate, ch, desc = self.sink_spec(s)
            lines.append(" ".join([f"load-module module-null-sink sink_name={name}",
                                   f"sink_properties=device.description={desc}", f"rate={rate}",
                                   f"channels={ch}"] + self.channel_map(ch)))
        lines.append(f"set-default-sink {self.sink_spec(sinks[0])[0]}")
        (d / "default.pa").write_text("\n".join(lines) + "\n")
        # Clients never start a server of their own: "no server" must stay no server.
        (d / "client.conf").write_text("autospawn = no\n")
        self.env["PULSE_CLIENTCONFIG"] = str(d / "client.conf")
        env = dict(self.env, HOME=str(d), XDG_RUNTIME_DIR=str(d))
        self.pulse = self.spawn("pulseaudio", ["pulseaudio", "-n", "-F", d / "default.pa", "--daemonize=no",
                                               "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no"], env)
        self.env["PULSE_SERVER"] = f"unix:{d}/native"
        if not wait_until(15, "PulseAudio to answer", self.pactl_ok, self.say):
            self.fail(f"PulseAudio did not start (see {self.dir}/pulseaudio.log)")
        self.say(f"PulseAudio (pid {self.pulse.pid}) with sinks: {' '.join(sinks)}")
        return self.pulse

    # -- Wine

    def use_wine_host(self):
        """This machine's Wine; the prefix in DIR/pfx."""
        self.wine_kind = "host"
        self.prefix = self.dir / "pfx"

    def wine_argv(self, prefix):
        """The command prefix that runs wine programs on prefix."""
        return ["env", f"WINEPREFIX={prefix}"]

    def wine(self, *argv, **kw):
        return self.run(self.wine_argv(self.prefix) + list(argv), **kw)

    def wine_reg(self, *args):
        """"wine reg ARGS" on the session's prefix; its output goes to DIR/reg.log."""
        r = self.wine("wine", "reg", *args)
        with open(self.dir / "reg.log", "a") as f:
            f.write(r.stdout + r.stderr)
        return r.returncode == 0

    PREFIX_RECIPE = "wineboot -i; Consolas=DejaVu Sans Mono"

    def prefix_template(self, tdir):
        """A fresh prefix made with "wineboot -i" under its own wineserver, once; a stamp inside
        marks it complete."""
        stamp = tdir / ".tavrin-e2e-ready"
        if stamp.exists() and stamp.read_text().strip() == self.PREFIX_RECIPE:
            return True
        shutil.rmtree(tdir, ignore_errors=True)
        tdir.mkdir(parents=True)
        cmd = self.wine_argv(tdir)
        self.say(f"making a {self.wine_kind} Wine prefix template in {tdir}")
        server = self.spawn("wineserver-template", cmd + ["wineserver", "-f", "-p"])
        try:
            with open(self.dir / "wineboot-template.log", "w") as out:
                ok = self.run(cmd + ["wineboot", "-i"], capture_output=False, stdout=out,
                              stderr=subprocess.STDOUT).returncode == 0
                # The program's number font is the monospaced Consolas; without a substitute Wine
                # falls back to a proportional face whose wider digits overflow their boxes.
                ok = ok and self.run(cmd + ["wine", "reg", "add",
                                            r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes",
                                            "/v", "Consolas", "/t", "REG_SZ", "/d", "DejaVu Sans Mono", "/f"],
                                     capture_output=False, stdout=out, stderr=subprocess.STDOUT).returncode == 0
        finally:
            self.stop_wine(server, cmd)
            self.stop(server)
        if not (ok and (tdir / "system.reg").exists()):
            return False
        stamp.write_text(self.PREFIX_RECIPE + "\n")
        return True

    def stop_wine(self, server, cmd):
        if server.poll() is None:
            self.run(cmd + ["wineserver", "-k"])
        with contextlib.suppress(subprocess.TimeoutExpired):
            server.wait(5)

    def start_wineserver(self):
        """The session's prefix (a copy of a template made once per Wine in prefix_cache) and a
        persistent wineserver for it, started before any wine program (which would otherwise start
        one that lingers). The clean-up ends every wine process of the prefix with "wineserver -k"
        and waits for the server itself."""
        t0 = now()
        template = Path(self.prefix_cache) / f"pfx-{self.wine_kind}"
        template.parent.mkdir(parents=True, exist_ok=True)
        # Made by one session at a time; another one starting meanwhile waits and copies it.
        fd = os.open(f"{template}.lock", os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            made = self.prefix_template(template)
        finally:
            os.close(fd)
        if not made:
            self.fail(f"cannot make the {self.wine_kind} Wine prefix (see {self.dir}/wineboot-template.log)")
        shutil.rmtree(self.prefix, ignore_errors=True)
        # Hard links make the copy instant; the registry files are real copies, since the server
        # rewrites them.
        if subprocess.run(["cp", "-al", template, self.prefix], stderr=subprocess.DEVNULL).returncode == 0:
            for f in template.glob("*.reg"):
                (self.prefix / f.name).unlink()
                shutil.copy2(f, self.prefix / f.name)
        else:
            shutil.rmtree(self.prefix, ignore_errors=True)
            if subprocess.run(["cp", "-a", template, self.prefix]).returncode:
                self.fail("cannot copy the Wine prefix")
        (self.prefix / ".tavrin-e2e-ready").unlink(missing_ok=True)
        cmd = self.wine_argv(self.prefix)
        server = self.spawn("wineserver", cmd + ["wineserver", "-f", "-p"])
        self.push(self.stop_wine, server, cmd)
        # Starts the prefix's services now, with no pipe of ours for them to inherit.
        with open(self.dir / "wineboot.log", "w") as out:
            if self.run(cmd + ["wineboot"], capture_output=False, stdout=out,
                        stderr=subprocess.STDOUT).returncode:
                self.fail(f"wineboot failed (see {self.dir}/wineboot.log)")
        version = self.run(cmd + ["wine", "--version"]).stdout.strip()
        self.say(f"Wine prefix ready in {elapsed(t0)} s ({version})")
        return server
