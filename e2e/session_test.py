#!/usr/bin/python3
"""The end-to-end runs' clean-up, for real: a run that fails or is sent SIGTERM in the middle,
with a private Xvfb, a private PulseAudio, a program that escaped its process group and (as root) a
mount all up, leaves no process, display, lock or mount behind, and reports what escaped. Runs in
parallel lanes share the Wine chroot's mounts (as root, on a chroot of the test's own): mounted once,
unmounted by the last user, also when the others were killed outright. And the order in which the
lanes take the runs (e2e/lanes.py).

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
# A chroot of the test's own: only the folders the runs mount on, marked as built.
CHROOT = os.environ.get("TAVRIN_SESSION_TEST_CHROOT") or tempfile.mkdtemp(prefix="tavrin-session-chroot.")
os.environ["TAVRIN_SESSION_TEST_CHROOT"] = os.environ["TAVRIN_E2E_CHROOT"] = CHROOT
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import lanes  # noqa: E402
from harness import Failure, Run, alive, marked_pids, mounts, mounts_under  # noqa: E402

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


class ChrootUser:
    """A run using the chroot in a program of its own, as a lane runs it; leave() ends it normally."""

    CODE = ("import sys; sys.path.insert(0, sys.argv[1]); import session_test as t\n"
            "with t.Run(sys.argv[2]) as r:\n"
            "    r.enter_chroot()\n"
            "    print('in', flush=True)\n"
            "    sys.stdin.readline()\n")

    def __init__(self, name):
        self.p = subprocess.Popen(["/usr/bin/python3", "-c", self.CODE, str(Path(__file__).resolve().parent), name],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.said = self.p.stdout.readline().strip()

    def leave(self):
        self.p.stdin.close()
        code = self.p.wait(30)
        self.p.stdout.close()
        return code

    def kill(self):
        self.p.kill()
        self.p.wait()
        self.p.stdin.close()
        self.p.stdout.close()


@unittest.skipUnless(IS_ROOT, "mounts need root")
class SharedChroot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for d in ("proc", "dev", "tmp/.X11-unix"):
            Path(CHROOT, d).mkdir(parents=True, exist_ok=True)
        Path(CHROOT, ".tavrin-e2e-ready").touch()

    def tearDown(self):
        for m in sorted(mounts_under(CHROOT), reverse=True):  # a failed case must not spoil the next
            harness.unmount(m)

    def test_mounted_once_and_unmounted_by_the_last_user(self):
        for first_leaves in ("a", "b"):
            with self.subTest(first_leaves=first_leaves):
                a = ChrootUser("a")
                self.assertEqual(a.said, "in")
                alone = mounts_under(CHROOT)
                for want in ("/proc", "/dev", "/tmp/.X11-unix", OUT):
                    self.assertIn(CHROOT + want, alone)
                b = ChrootUser("b")
                self.assertEqual(b.said, "in")
                self.assertEqual(mounts_under(CHROOT), alone, "the second user mounted again")
                users = {"a": a, "b": b}
                self.assertEqual(users.pop(first_leaves).leave(), 0)
                self.assertEqual(mounts_under(CHROOT), alone, "unmounted while another run used them")
                self.assertEqual(users.popitem()[1].leave(), 0)
                self.assertEqual(mounts_under(CHROOT), [])

    def test_users_killed_outright_leave_the_mounts_to_the_next_ones(self):
        # Killed beside another user: the other one, leaving last, unmounts.
        a, b = ChrootUser("a"), ChrootUser("b")
        a.kill()
        self.assertIn(CHROOT + "/proc", mounts_under(CHROOT))
        self.assertEqual(b.leave(), 0)
        self.assertEqual(mounts_under(CHROOT), [])
        # Killed alone: the next user finds the stale mounts, starts afresh and unmounts as it leaves.
        a = ChrootUser("a")
        a.kill()
        stale = mounts_under(CHROOT)
        self.assertIn(CHROOT + "/proc", stale)
        b = ChrootUser("b")
        self.assertEqual(mounts_under(CHROOT), stale)
        self.assertEqual(b.leave(), 0)
        self.assertEqual(mounts_under(CHROOT), [])


def simulate(names, count, took, alone=()):
    """The lanes over a queue with runs that take took[name] s: [(name, start, end)] in the order
    they started."""
    queue, clock, running, out = lanes.Queue(names, count, took, alone), 0, {}, []
    while queue or running:
        while nxt := queue.take({n: long for n, (_, long) in running.items()}):
            running[nxt[0]] = (clock + took[nxt[0]], nxt[1])
            out.append((nxt[0], clock, clock + took[nxt[0]]))
        first = min(running, key=lambda n: running[n][0])
        clock = running.pop(first)[0]
    return out


class LaneOrder(unittest.TestCase):
    TOOK = {"a": 40, "b": 45, "c": 19, "d": 28, "e": 31, "f": 14, "g": 16}

    def test_every_run_once_never_more_than_the_lanes(self):
        for count in (1, 2, 3):
            with self.subTest(lanes=count):
                out = simulate(list(self.TOOK), count, self.TOOK)
                self.assertEqual(sorted(n for n, _, _ in out), sorted(self.TOOK))
                for _, start, _ in out:
                    self.assertLessEqual(sum(1 for _, s, e in out if s <= start < e), count)

    def test_two_lanes_pair_the_longest_with_the_shortest(self):
        for took in (self.TOOK, lanes.TYPICAL):
            with self.subTest(runs=len(took)):
                out = simulate(list(took), 2, took)
                longest, shortest = max(took, key=took.get), min(took, key=took.get)
                self.assertEqual([n for n, _, _ in out[:2]], [longest, shortest])
                # Beside the longest run go only runs shorter than any that waits for a lane.
                [(_, s0, e0)] = [x for x in out if x[0] == longest]
                beside = [took[n] for n, s, _ in out if n != longest and s < e0]
                later = [took[n] for n, s, _ in out if s >= e0]
                self.assertLessEqual(max(beside), min(later))
                # Both lanes busy most of the time: well under the time of one lane.
                self.assertLess(max(e for _, _, e in out), 0.6 * sum(took.values()))

    def test_a_run_alone_has_no_neighbour(self):
        out = simulate(list(self.TOOK), 2, self.TOOK, alone={"a", "c"})
        self.assertEqual(sorted(n for n, _, _ in out), sorted(self.TOOK))
        for name in ("a", "c"):
            [(s, e)] = [(s, e) for n, s, e in out if n == name]
            self.assertEqual([n for n, s2, e2 in out if n != name and s2 < e and s < e2], [], name)

    def test_durations_recorded_over_the_typical_ones(self):
        path = Path(OUT) / "durations.txt"
        path.write_text("live 50\nnot a line\nwindow x\n")
        lanes.save_durations(path, {"deb": 61.4})
        got = lanes.load_durations(path)
        self.assertEqual((got["live"], got["deb"], got["window"]), (50, 61, lanes.TYPICAL["window"]))
        self.assertEqual(got["native-live"], lanes.TYPICAL["native-live"])


if __name__ == "__main__":
    if not os.environ.get("TAVRIN_LAYOUT"):
        sys.exit("session_test.py: TAVRIN_LAYOUT must name tavrin-layout")
    try:
        unittest.main(verbosity=2)
    finally:
        for m in sorted(mounts_under(CHROOT), reverse=True):
            harness.unmount(m)
        # Never removed through a mount (its /dev is the machine's).
        if not mounts_under(CHROOT):
            subprocess.run(["rm", "-rf", "--one-file-system", CHROOT, CHROOT + ".lock", CHROOT + ".join"])
        subprocess.run(["rm", "-rf", "--one-file-system", OUT])
