"""CPU of tavrin.exe under Wine 10 in its three everyday states, on the end-to-end runs' set-up
(e2e/harness.py: the trixie chroot, Xvfb, a private PulseAudio); bench/wine_states.sh starts it
and says what it measures."""
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Failure, Interrupted, Run, alive, log  # noqa: E402
from window_states import busy, switches  # noqa: E402

REPS = int(os.environ.get("REPS") or 3)
SECONDS_EACH = float(os.environ.get("SECONDS_EACH") or 20)


def threads(pid):
    """Per thread of pid: (nanoseconds on a CPU, context switches, name)."""
    out = {}
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            ns = int(Path(f"/proc/{pid}/task/{t}/schedstat").read_text().split()[0])
            name = Path(f"/proc/{pid}/task/{t}/comm").read_text().strip()
            out[t] = (ns, switches(pid, int(t)), name)
        except (OSError, IndexError, ValueError):
            pass
    return out


def measure(r, state, targets):
    """REPS windows of SECONDS_EACH; per process its CPU % (median; the runs in brackets), and
    for tavrin.exe its four busiest threads in the last window: CPU % and wake-ups a second."""
    cpu = {n: [] for n in targets}
    rows = []
    for _ in range(REPS):
        t0 = time.monotonic_ns()
        b0 = {n: busy(p) for n, p in targets.items()}
        th0 = threads(targets["tavrin.exe"])
        time.sleep(SECONDS_EACH)
        t = time.monotonic_ns() - t0
        th1 = threads(targets["tavrin.exe"])
        for n, p in targets.items():
            if not alive(p):
                r.fail(f"{n} ended during the {state} measurement")
            cpu[n].append(100 * (busy(p) - b0[n]) / t)
        rows = sorted(((100 * (th1[k][0] - th0[k][0]) / t, (th1[k][1] - th0[k][1]) / (t / 1e9),
                        f"{k}:{th1[k][2]}") for k in th1 if k in th0), reverse=True)[:4]
    with open(r.dir / "figures.txt", "a") as f:
        for n in targets:
            runs = " ".join(f"{v:.3f}" for v in cpu[n])
            line = f"{state:<10} {n:<12} {statistics.median(cpu[n]):6.2f} % of a core (runs: {runs})"
            print(line, flush=True)
            f.write(line + "\n")
        line = f"{state:<10} threads      " + ", ".join(f"{name} {c:.2f} % {w:.0f}/s" for c, w, name in rows)
        print(line, flush=True)
        f.write(line + "\n")


def main():
    with Run("bench-wine-states") as r:
        music = r.music("am128-long.wav", 9, "minor", 128, 600)
        r.start_xvfb(dpi=96)
        r.start_pulse("main:48000")
        # The steps of r.start_wine_app(), keeping the wineserver (chroot and env exec it: the
        # process started is the server itself).
        r.enter_chroot()
        r.use_wine_chroot()
        server = r.start_wineserver()
        r.start_app()
        if not r.wait(30, "the capture stream", lambda: len(r.capture_streams()) >= 1):
            r.fail("tavrin.exe never recorded")
        targets = {"tavrin.exe": r.app_unix_pid(), "wineserver": server.pid}
        play = r.music_to("main", music)
        if not r.wait(40, "the reading in the title",
                      lambda: r.ok(["xdotool", "search", "--name", "Am 8A · 128 BPM"])):
            r.fail("no reading in 40 s")
        time.sleep(3)
        measure(r, "listening", targets)
        r.stop(play)
        time.sleep(5)  # "Paused" after a second of silence; then nothing moves
        measure(r, "paused", targets)
        r.stop(r.pulse)
        time.sleep(5)
        measure(r, "no audio", targets)
        log(f"figures in {r.dir}/figures.txt")


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        log(f"FAIL: {e}")
        sys.exit(1)
    except Interrupted as e:
        sys.exit(e.code)
