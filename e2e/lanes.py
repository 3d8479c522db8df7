"""The order in which e2e/run.py starts the runs when it runs several at a time (TAVRIN_E2E_LANES).

Most of a run is waiting on real time (Wine starting, music playing, a window settling), so two at a
time on two cores take little more than half as long. The queue is ordered by each run's last known
duration: half the lanes take the longest run left, the others the shortest, so that a long run
goes beside short ones and the lanes end close together. Runs marked to run alone start only when
every lane is idle, after the others, and nothing starts beside them.
"""
import os
from pathlib import Path

# Seconds a run took in a clean run on a 2-core machine, for runs with no duration of their own yet.
TYPICAL = {"window": 19, "live": 45, "device": 19, "silence": 28, "faults": 31, "native-live": 31,
           "native-device": 16, "native-silence": 14, "native-server": 18, "native-pipewire": 21, "deb": 40}


def read_durations(path):
    """The durations recorded in the file ("NAME SECONDS" lines)."""
    known = {}
    try:
        text = Path(path).read_text()
    except OSError:
        return known
    for line in text.splitlines():
        f = line.split()
        if len(f) == 2:
            try:
                known[f[0]] = float(f[1])
            except ValueError:
                pass
    return known


def load_durations(path):
    """The last known duration of each run, the typical one where none is recorded."""
    return {**TYPICAL, **read_durations(path)}


def save_durations(path, took):
    """Records the durations of the runs that passed (name -> seconds); the others stay."""
    known = {**read_durations(path), **took}
    tmp = Path(f"{path}.{os.getpid()}.tmp")
    tmp.write_text("".join(f"{n} {s:.0f}\n" for n, s in sorted(known.items())))
    tmp.replace(path)


class Queue:
    """The runs still to start. take() gives the next one to start beside those running, or None
    when none may start now (all lanes busy, a run alone is running, or only runs alone are left
    and something still runs)."""

    def __init__(self, names, lanes, durations, alone=()):
        self.lanes = max(1, lanes)
        # Longest first; runs of equal length keep the order they were given in.
        ordered = sorted(names, key=lambda n: -durations.get(n, 0))
        self.shared = [n for n in ordered if n not in alone]
        self.alone = [n for n in names if n in alone]
        self.alone_set = set(alone)

    def __bool__(self):
        return bool(self.shared or self.alone)

    def take(self, running):
        """running: the names of the runs running now, each with whether it was taken as a long
        one. Returns (name, long) or None."""
        if any(n in self.alone_set for n in running) or len(running) >= self.lanes:
            return None
        if self.shared:
            if sum(1 for long in running.values() if long) < (self.lanes + 1) // 2:
                return self.shared.pop(0), True
            return self.shared.pop(), False
        if self.alone and not running:
            return self.alone.pop(0), True
        return None
