#!/usr/bin/python3
"""The end-to-end runs' clean-up, for real: a run that fails or is sent SIGTERM in the middle,
with a private Xvfb, a private PulseAudio, a program that escaped its process group and (as root) a
mount all up, leaves no process, display, lock or mount behind, and reports what escaped.

    TAVRIN_LAYOUT=build/native/e2e/tavrin-layout /usr/bin/python3 e2e/session_test.py
"""
import fcntl
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

# A folder of the test's own, shared with the program the SIGTERM case starts.
OUT = os.environ.get("TAVRIN_SESSION_TEST_OUT") or tempfile.mkdtemp(prefix="tavrin-session-test.")
os.environ["TAVRIN_SESSION_TEST_OUT"] = os.environ["TAVRIN_E2E_OUT"] = OUT
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import Failure, Run, alive, marked_pids, mounts  # noqa: E402

IS_ROOT = os.getuid() == 0


def start_escape(r):
    """A program whose child leaves its process group (setsid), as a wine service does; returns once
    the child is in a session of its own."""
    p = r.spawn("escapes", ["sh", "-c", "setsid sleep 300 & exec sleep 300"])

    def escaped():
        for q in marked_pids(r.dir):
            try:
                if harness.comm(q) == "sleep" and os.getsid(q) != p.pid:
                    return True
            except ProcessLookupError:
                pass
        return False
    if not r.wait(5, "the escaped child", escaped):
        raise AssertionError(f"the child did not leave its group: {marked_pids(r.dir)}")


def set_up(r):
    """Everything a run holds in the middle: display, sound server, a program whose child left its
    process group (as a wine service does), and a bind mount (as root). Returns what to look for."""
    r.start_xvfb()
    r.start_pulse("main:48000")
    start_escape(r)
    if IS_ROOT:
        (r.dir / "src").mkdir()
        r.mount("bind", str(r.dir / "src"), str(r.dir / "mnt"))
    n = r.env["DISPLAY"].lstrip(":")
    return {"pids": marked_pids(r.dir), "display": n, "dir": str(r.dir)}


def left_behind(seen):
    """What of seen is still there, as readable lines (empty: nothing)."""
    out = [f"process {p} ({harness.comm(p)})" for p in seen["pids"] if alive(p)]
    if os.path.exists(f"/tmp/.X11-unix/X{seen['display']}"):
        out.append(f"the display :{seen['display']}")
    fd = os.open(f"/tmp/.tavrin-e2e-X{seen['display']}.lock", os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        out.append(f"the lock of display :{seen['display']}")
    finally:
        os.close(fd)
    out += [f"mount {m}" for m in mounts() if seen["dir"] in m]
    return out


class CleanUp(unittest.TestCase):
    def test_a_failure_in_the_middle_leaves_nothing(self):
        seen = {}
        with self.assertRaises(Failure) as failed:
            with Run("fails") as r:
                seen = set_up(r)
                r.fail("a deliberate fault")
        self.assertIn("a deliberate fault", str(failed.exception))
        self.assertEqual(left_behind(seen), [])
        # The escaped sleep was found by its mark and reported; the rest went with the stack.
        self.assertEqual(len(r.leftovers), 1, r.leftovers)
        self.assertIn("(sleep)", r.leftovers[0])
        self.assertNotIn("Xvfb", r.leftovers[0])

    def test_a_run_that_cleans_up_after_itself_passes(self):
        with Run("clean") as r:
            r.start_xvfb()
            seen = {"pids": marked_pids(r.dir), "display": r.env["DISPLAY"].lstrip(":"), "dir": str(r.dir)}
        self.assertEqual(r.leftovers, [])
        self.assertEqual(left_behind(seen), [])

    def test_an_escape_fails_a_run_that_passed(self):
        with self.assertRaises(Failure) as failed:
            with Run("escape") as r:
                start_escape(r)
        self.assertIn("processes left behind by this run", str(failed.exception))
        self.assertEqual(marked_pids(r.dir), [])

    def test_sigterm_in_the_middle_leaves_nothing(self):
        # The run in a program of its own, as e2e/run.py runs it; SIGTERM once it is all up.
        code = ("import json, sys, time; sys.path.insert(0, sys.argv[1]); import session_test as t\n"
                "with t.Run('signalled') as r:\n"
                "    print(json.dumps(t.set_up(r)), flush=True)\n"
                "    time.sleep(60)\n")
        p = subprocess.Popen(["/usr/bin/python3", "-c", code, str(Path(__file__).resolve().parent)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        seen = json.loads(p.stdout.readline())
        self.assertTrue(all(alive(x) for x in seen["pids"]))
        p.send_signal(signal.SIGTERM)
        self.assertNotEqual(p.wait(30), 0)
        p.stdout.close()
        self.assertEqual(left_behind(seen), [])


if __name__ == "__main__":
    if not os.environ.get("TAVRIN_LAYOUT"):
        sys.exit("session_test.py: TAVRIN_LAYOUT must name tavrin-layout")
    try:
        unittest.main(verbosity=2)
    finally:
        subprocess.run(["rm", "-rf", OUT])
