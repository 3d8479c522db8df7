#!/usr/bin/env python3
"""Runs a program and watches its end without reaping it early.

    exit_watch.py PIDFILE THREADSFILE PROGRAM ARGS...

Writes the program's PID to PIDFILE, then waits until the process has exited (a
zombie: its parent, this script, has not collected it yet, so its /proc entry
stays and cannot be reused) and writes to THREADSFILE how many of its threads
were still there (1: only the ended main thread), allowing the others two
seconds to finish ending. Exits with the
program's own status. On SIGTERM, or when the program has not ended after
TAVRIN_WATCH_LIMIT seconds (default 60), it kills the program and exits 124.
"""
import os
import signal
import subprocess
import sys
import time


def state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def main():
    pid_file, threads_file, *program = sys.argv[1:]
    child = subprocess.Popen(program)

    def stop(*_):
        child.kill()
        child.wait()
        sys.exit(124)

    signal.signal(signal.SIGTERM, stop)
    with open(pid_file + ".tmp", "w") as f:
        f.write(f"{child.pid}\n")
    os.rename(pid_file + ".tmp", pid_file)
    end = time.monotonic() + float(os.environ.get("TAVRIN_WATCH_LIMIT", "60"))
    # A process whose main thread has ended shows Z; its other threads, if any
    # are still running, are still listed in task/.
    while state(child.pid) != "Z":
        if time.monotonic() > end:
            stop()
        time.sleep(0.02)
    # The other threads of a process that exit()s are ended by the kernel and may
    # still be on their way out for a moment: a thread still there after two
    # seconds is one that kept running.
    settle = time.monotonic() + 2
    while True:
        threads = len(os.listdir(f"/proc/{child.pid}/task"))
        if threads == 1 or time.monotonic() > settle:
            break
        time.sleep(0.01)
    with open(threads_file, "w") as f:
        f.write(f"{threads}\n")
    return child.wait()


if __name__ == "__main__":
    status = main()
    # The program's status as the shell would give it (128 + signal when killed).
    sys.exit(status if status >= 0 else 128 - status)
