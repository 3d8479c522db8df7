"""CPU of the whole Linux program in its three everyday states, beside cava, on the end-to-end
runs' set-up (e2e/harness.py); bench/window_states.sh starts it and says what it measures."""
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import Failure, Interrupted, Run, alive, log  # noqa: E402

REPS = int(os.environ.get("REPS") or 3)
SECONDS_EACH = float(os.environ.get("SECONDS_EACH") or 20)


def busy(pid):
    """Nanoseconds on a CPU of every thread of pid."""
    total = 0
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(Path(f"/proc/{pid}/task/{t}/schedstat").read_text().split()[0])
        except (OSError, IndexError):
            pass
    return total


def capture_thread(pid):
    """The thread id of the program's capture thread (named "capture"), or None."""
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            if Path(f"/proc/{pid}/task/{t}/comm").read_text().strip() == "capture":
                return int(t)
        except OSError:
            pass
    return None


def thread_busy(pid, tid=None):
    """Nanoseconds on a CPU of one thread (the main thread unless tid says another)."""
    try:
        return int(Path(f"/proc/{pid}/task/{tid or pid}/schedstat").read_text().split()[0])
    except (OSError, IndexError):
        return 0


def switches(pid, tid=None):
    """Context switches (voluntary and not) of one thread so far (the main thread unless tid)."""
    try:
        text = Path(f"/proc/{pid}/task/{tid or pid}/status").read_text()
    except OSError:
        return 0
    return sum(int(line.split()[1]) for line in text.splitlines() if "ctxt_switches" in line)


def measure(r, state, targets):
    """REPS windows of SECONDS_EACH; one line per process: CPU %, and for tavrin its window
    thread's and its capture thread's CPU % and wake-ups a second (medians; the single runs
    in brackets). A capture thread that ends within a window (a session reopened does not
    end it) counts as nothing there."""
    cpu, win, wake, cap, capwake = ({n: [] for n in targets} for _ in range(5))
    for _ in range(REPS):
        t0 = time.monotonic_ns()
        tids = {n: capture_thread(p) for n, p in targets.items()}
        b0 = {n: (busy(p), thread_busy(p), switches(p), thread_busy(p, tids[n]) if tids[n] else 0,
                  switches(p, tids[n]) if tids[n] else 0) for n, p in targets.items()}
        time.sleep(SECONDS_EACH)
        t = time.monotonic_ns() - t0
        for n, p in targets.items():
            if not alive(p):
                r.fail(f"{n} ended during the {state} measurement")
            cpu[n].append(100 * (busy(p) - b0[n][0]) / t)
            win[n].append(100 * (thread_busy(p) - b0[n][1]) / t)
            wake[n].append((switches(p) - b0[n][2]) / (t / 1e9))
            if tids[n]:
                cap[n].append(100 * max(0, thread_busy(p, tids[n]) - b0[n][3]) / t)
                capwake[n].append(max(0, switches(p, tids[n]) - b0[n][4]) / (t / 1e9))
    with open(r.dir / "figures.txt", "a") as f:
        for n in targets:
            runs = " ".join(f"{v:.3f}" for v in cpu[n])
            line = f"{state:<10} {n:<14} {statistics.median(cpu[n]):6.2f} % of a core (runs: {runs})"
            if n.startswith("tavrin"):
                line += (f"; window thread {statistics.median(win[n]):.2f} %, "
                         f"{statistics.median(wake[n]):.1f} wake-ups/s")
                if cap[n]:
                    line += (f"; capture thread {statistics.median(cap[n]):.2f} %, "
                             f"{statistics.median(capwake[n]):.1f} wake-ups/s")
            print(line, flush=True)
            f.write(line + "\n")


def main(programs):
    with Run("bench-window-states") as r:
        music = r.music("am128-long.wav", 9, "minor", 128, 600)
        r.start_xvfb(dpi=96)
        r.start_pulse("main:48000")
        # The programs, each with its own window.
        targets = {}
        for i, prog in enumerate(programs):
            name = "tavrin" + ("-before" if i else "")
            targets[name] = r.spawn(name, [prog]).pid
        if not r.wait(10, "the capture streams", lambda: len(r.capture_streams()) >= len(programs)):
            r.fail("the programs never recorded")
        # cava on the default sink's monitor of the same server.
        (r.dir / "cava.conf").write_text("[general]\nframerate = 60\nbars = 12\n[input]\nmethod = pulse\n"
                                         "source = main.monitor\n[output]\nmethod = raw\nraw_target = /dev/null\n"
                                         "data_format = binary\n")
        cava = r.spawn("cava", ["cava", "-p", r.dir / "cava.conf"])
        play = r.music_to("main", music)
        if not r.wait(40, "the reading in the title",
                      lambda: r.ok(["xdotool", "search", "--name", "Am 8A · 128 BPM"])):
            r.fail("no reading in 40 s")
        time.sleep(3)
        measure(r, "listening", {**targets, "cava": cava.pid})
        r.stop(play)
        time.sleep(5)  # "Paused" after a second of silence; then nothing moves
        measure(r, "paused", {**targets, "cava": cava.pid})
        r.stop(cava)
        r.stop(r.pulse)
        time.sleep(5)
        measure(r, "no audio", targets)
        log(f"figures in {r.dir}/figures.txt")


if __name__ == "__main__":
    args = sys.argv[1:] or ["build/native/app/tavrin"]
    try:
        main([os.path.realpath(a) for a in args[:2]])
    except Failure as e:
        log(f"FAIL: {e}")
        sys.exit(1)
    except Interrupted as e:
        sys.exit(e.code)
