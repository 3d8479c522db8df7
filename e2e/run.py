"""The end-to-end runs (e2e/run.sh starts this with Debian's /usr/bin/python3; see there for the
settings). Builds what is not given, makes sure the cached roots exist, runs the chosen scenarios and
closes with "N passed, N failed".

With TAVRIN_E2E_LANES=1 the runs go one after another in this program, their lines as they come.
With more lanes (2 unless told) each run is a program of its own ("run.py --lane NAME", output in
OUT/lanes/NAME.log), up to that many at a time in the order of e2e/lanes.py, and each run's lines
are printed as one block when it ends. A signal to this program is passed on to the runs, which
clean up before it exits; a run whose runner is killed outright gets SIGTERM from the kernel.
"""
import contextlib
import fcntl
import os
import re
import signal
import subprocess
import sys
import time
import traceback
from pathlib import Path

from harness import OUT, ROOT, Failure, Interrupted, Run, chroot_ensure, deb_chroot_ensure, log
import lanes
import scenarios

JOBS = os.environ.get("TAVRIN_JOBS", "2")


def die(msg):
    print(f"e2e: {msg}", file=sys.stderr, flush=True)
    sys.exit(1)


def build(logname, steps, what):
    """Runs the build commands in the clone, output in OUT/logname; its tail on failure."""
    with open(OUT / logname, "w") as out:
        for argv in steps:
            if subprocess.run(argv, cwd=ROOT, stdout=out, stderr=subprocess.STDOUT).returncode:
                out.flush()
                print("\n".join((OUT / logname).read_text(errors="replace").splitlines()[-30:]), file=sys.stderr)
                die(f"building {what} failed")


def choose():
    wanted = os.environ.get("TAVRIN_E2E") or "all"
    if wanted in ("quick", "window"):
        return ["window"]
    if wanted == "wine":
        return list(scenarios.WINE)
    if wanted == "native":
        return list(scenarios.NATIVE)
    if wanted in scenarios.ALL:
        return [wanted]  # one run alone, for local work
    names = wanted.split(",")
    if len(names) > 1 and all(n in scenarios.ALL for n in names):
        return [n for n in scenarios.ALL if n in names]  # a few, for local work
    return list(scenarios.ALL)


def lane_count():
    v = os.environ.get("TAVRIN_E2E_LANES") or "2"
    if not v.isdigit() or int(v) < 1:
        die(f"TAVRIN_E2E_LANES={v}: a number of lanes, 1 or more")
    return int(v)


def programs(runs):
    env = os.environ
    if set(runs) & set(scenarios.WINE):
        exe = env.get("TAVRIN_EXE", "")
        if not exe or not os.path.isfile(exe):
            if exe:
                log(f"TAVRIN_EXE={exe} does not exist; building tavrin.exe")
            win = ROOT / "build" / "e2e-win"
            build("build.log", [["cmake", "-S", ROOT, "-B", win,
                                 f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/mingw-w64-x86_64.cmake",
                                 "-DCMAKE_BUILD_TYPE=Release", "-DTAVRIN_BENCH=OFF", "-DTAVRIN_TOOLS=OFF",
                                 "-DBUILD_TESTING=OFF"],
                                ["cmake", "--build", win, "--target", "tavrin", f"-j{JOBS}"]], "tavrin.exe")
            found = sorted(win.rglob("tavrin.exe"))
            if not found:
                die("the build made no tavrin.exe")
            exe = str(found[0])
        env["TAVRIN_EXE"] = os.path.realpath(exe)
        log(f"testing {env['TAVRIN_EXE']}")
    if set(runs) & set(scenarios.NATIVE):
        rel = ROOT / "build" / "release"
        if not (os.access(env.get("TAVRIN_BIN", ""), os.X_OK) and os.path.isfile(env.get("TAVRIN_DEB", ""))
                and os.path.isfile(env.get("TAVRIN_ANALYZE_DEB", ""))):
            # The programs and their packages as users get them: the release preset, then CPack.
            for old in list(rel.glob("tavrin_*.deb")) + list(rel.glob("tavrin-analyze_*.deb")):
                old.unlink()
            build("build-linux.log", [["cmake", "--preset", "release"],
                                      ["cmake", "--build", "--preset", "release", f"-j{JOBS}"],
                                      ["cpack", "--preset", "deb"]], "tavrin and its packages")
            if not os.access(env.get("TAVRIN_BIN", ""), os.X_OK):
                env["TAVRIN_BIN"] = str(rel / "app" / "tavrin")
            for key, pattern in (("TAVRIN_DEB", "tavrin_*.deb"), ("TAVRIN_ANALYZE_DEB", "tavrin-analyze_*.deb")):
                if not os.path.isfile(env.get(key, "")):
                    found = sorted(rel.glob(pattern))
                    if not found:
                        die(f"cpack made no {pattern}")
                    env[key] = str(found[0])
        for key in ("TAVRIN_BIN", "TAVRIN_DEB", "TAVRIN_ANALYZE_DEB"):
            env[key] = os.path.realpath(env[key])
        log(f"testing {env['TAVRIN_BIN']}, {env['TAVRIN_DEB']} and {env['TAVRIN_ANALYZE_DEB']}")
    # Where the runs click and look: tavrin-layout prints the window's boxes and colours from the
    # window's own layout code, which tavrin and tavrin.exe share (a native program, for both).
    if not os.access(env.get("TAVRIN_LAYOUT", ""), os.X_OK):
        build("build-layout.log", [["cmake", "--preset", "release"],
                                   ["cmake", "--build", "build/release", "--target", "tavrin-layout", f"-j{JOBS}"]],
              "tavrin-layout")
        env["TAVRIN_LAYOUT"] = str(ROOT / "build" / "release" / "e2e" / "tavrin-layout")
    env["TAVRIN_LAYOUT"] = os.path.realpath(env["TAVRIN_LAYOUT"])


def run_one(name):
    """One scenario in its own Run; True when it passed. An interruption is passed on."""
    try:
        with Run(name) as r:
            inject = os.environ.get("TAVRIN_E2E_BREAK", "")
            if inject and os.environ.get("TAVRIN_E2E_BREAK_RUN", name) == name:  # a deliberate fault mid-run (docs/e2e.md): fail once the set-up is up
                _break_after(r, inject)
            scenarios.ALL[name](r)
        return True
    except Failure as e:
        log(f"FAIL: {e}")
        return False
    except Interrupted:
        raise
    except Exception:  # a fault of the harness itself fails the run, and says where
        log(f"FAIL: the harness broke:\n{traceback.format_exc()}")
        return False


def _break_after(r, step):
    """Makes the run fail (or kill itself with SIGTERM: "term:…") right after the set-up step
    `step` (start_app, start_native, deb_root, start_pulse…), with everything it started still up."""
    kind, _, step = step.rpartition(":")
    original = getattr(r, step)

    def broken(*a, **kw):
        result = original(*a, **kw)
        if kind == "term":
            os.kill(os.getpid(), signal.SIGTERM)
            time.sleep(1)
        r.fail(f"deliberate fault after {step}")
        return result
    setattr(r, step, broken)


def interrupted(signum, _frame):
    raise Interrupted(signum)


def main():
    # Outside a run a signal ends the program at once (a build it started goes with it); inside one,
    # the Run's own handler cleans up first.
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, interrupted)
    if os.getuid() != 0:
        die("needs root (chroot and mounts)")
    OUT.mkdir(parents=True, exist_ok=True)
    # One set of runs per output folder at a time.
    lock = os.open(OUT / ".lock", os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        log(f"waiting for another e2e run on {OUT}")
        fcntl.flock(lock, fcntl.LOCK_EX)
    runs = choose()
    programs(runs)

    # The roots are built before the first run so that their few minutes are not charged to a run.
    if set(runs) & {"live", "device", "silence", "faults"}:
        t0 = time.monotonic()
        if not chroot_ensure():
            die("cannot build the Wine 10 chroot")
        if time.monotonic() - t0 > 1:
            log(f"chroot: {time.monotonic() - t0:.0f} s")
    if "deb" in runs:
        t0 = time.monotonic()
        if not deb_chroot_ensure():
            die("cannot build the Debian 12 root")
        if time.monotonic() - t0 > 1:
            log(f"Debian 12 root: {time.monotonic() - t0:.0f} s")

    measurements = OUT / "measurements.txt"
    measurements.write_text("")
    durations = OUT / "durations.txt"
    count = lane_count()
    failed = []
    took = {}
    start = time.monotonic()
    try:
        if count == 1:
            for name in runs:
                print(f"=== e2e run {name}", flush=True)
                t0 = time.monotonic()
                ok = run_one(name)
                took[name] = time.monotonic() - t0
                with open(measurements, "a") as f:
                    f.write(f"{name:<10} {'wall time':<32} {took[name]:.0f} s\n")
                if ok:
                    print(f"=== e2e run {name}: ok ({took[name]:.0f} s)", flush=True)
                else:
                    print(f"=== e2e run {name}: FAILED ({took[name]:.0f} s, logs in {OUT}/{name}/)", flush=True)
                    failed.append(name)
        else:
            run_lanes(runs, count, lanes.load_durations(durations), took, failed)
    except Interrupted as e:
        log("interrupted")
        sys.exit(e.code)
    finally:
        lanes.save_durations(durations, {n: t for n, t in took.items() if n not in failed})
    if count > 1:
        # The figures in the order of the runs, as one lane writes them.
        with open(measurements, "a") as f:
            for name in runs:
                with contextlib.suppress(OSError):
                    f.write((OUT / name / "measurements.txt").read_text())
                if name in took:
                    f.write(f"{name:<10} {'wall time':<32} {took[name]:.0f} s\n")

    # The engine on the same music files, for comparison with what the window showed.
    analyze = Path(os.environ.get("TAVRIN_ANALYZE") or ROOT / "build" / "native" / "tools" / "tavrin-analyze")
    if os.access(analyze, os.X_OK):
        with open(measurements, "a") as f:
            for wav in sorted((OUT / "music").glob("*.wav")):
                r = subprocess.run([analyze, wav], capture_output=True, text=True)
                text = "\n".join(re.sub(r"^[^:]*: ", "", line) for line in (r.stdout + r.stderr).splitlines())
                f.write(f"{'analyze':<10} {wav.name:<32} {text}\n")

    print(f"--- measured (also in {measurements})")
    print(measurements.read_text(), end="")
    print(f"e2e: {time.monotonic() - start:.0f} s in all" + (f" ({count} lanes)" if count > 1 else ""))
    if failed:
        print(f"e2e: FAILED runs: {' '.join(failed)}")
    print(f"e2e: {len(runs) - len(failed)} passed, {len(failed)} failed", flush=True)
    with contextlib.suppress(OSError):
        os.close(lock)
    return 0 if not failed else 1


# ---------------------------------------------------------------- lanes


def die_with_parent():
    """In a lane's program before it starts: SIGTERM when the runner dies, however it dies."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Lane:
    """A run in a program of its own; its output in OUT/lanes/NAME.log."""

    def __init__(self, name, number, long):
        self.name, self.number, self.long = name, number, long
        self.log = OUT / "lanes" / f"{name}.log"
        self.log.parent.mkdir(exist_ok=True)
        (OUT / name / "measurements.txt").unlink(missing_ok=True)
        self.t0 = time.monotonic()
        with open(self.log, "wb") as out:
            # A session of its own: a Ctrl-C reaches the runner, which passes it on.
            self.p = subprocess.Popen(["/usr/bin/python3", __file__, "--lane", name], stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                                      env=dict(os.environ, TAVRIN_E2E_LANE=str(number)),
                                      preexec_fn=die_with_parent)
        log(f"{name} started in lane {number}")

    def report(self, failed, took, why=None):
        """Prints the run's lines as one block and its result; records it."""
        took[self.name] = time.monotonic() - self.t0
        code = self.p.returncode
        print(f"=== e2e run {self.name} (lane {self.number})", flush=True)
        with contextlib.suppress(OSError):
            text = self.log.read_text(errors="replace")
            print(text, end="" if text.endswith("\n") or not text else "\n", flush=True)
        if code == 0:
            print(f"=== e2e run {self.name}: ok ({took[self.name]:.0f} s)", flush=True)
            return
        if why is None and code != 1:
            why = f"its program ended with status {code}"
        print(f"=== e2e run {self.name}: FAILED ({took[self.name]:.0f} s, {why + ', ' if why else ''}"
              f"logs in {OUT}/{self.name}/)", flush=True)
        failed.append(self.name)


def run_lanes(runs, count, durations, took, failed):
    """Runs the runs up to count at a time; each one's lines as a block when it ends."""
    queue = lanes.Queue(runs, count, durations, scenarios.ALONE)
    running = {}
    try:
        while queue or running:
            while True:
                nxt = queue.take({n: lane.long for n, lane in running.items()})
                if not nxt:
                    break
                free = min(set(range(1, count + 1)) - {lane.number for lane in running.values()})
                running[nxt[0]] = Lane(nxt[0], free, nxt[1])
            for name, lane in list(running.items()):
                if lane.p.poll() is not None:
                    del running[name]
                    lane.report(failed, took)
            time.sleep(0.2)
    except Interrupted:
        # Each run cleans up after itself; wait for them, whatever else arrives meanwhile.
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        for lane in running.values():
            with contextlib.suppress(ProcessLookupError):
                os.kill(lane.p.pid, signal.SIGTERM)
        for lane in running.values():
            try:
                lane.p.wait(120)
            except subprocess.TimeoutExpired:
                log(f"{lane.name} did not end within 120 s of SIGTERM; killing it")
                lane.p.kill()
                lane.p.wait()
            lane.report(failed, took, "interrupted")
        raise


def lane_main(name):
    """One run in a lane's program: 0 when it passed, 1 when it failed, 128 + N after signal N."""
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, interrupted)
    try:
        return 0 if run_one(name) else 1
    except Interrupted as e:
        log("interrupted")
        return e.code


if __name__ == "__main__":
    if sys.argv[1:2] == ["--lane"]:
        sys.exit(lane_main(sys.argv[2]))
    try:
        sys.exit(main())
    except Interrupted as e:
        log("interrupted")
        sys.exit(e.code)
