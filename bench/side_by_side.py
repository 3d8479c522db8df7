#!/usr/bin/env python3
"""Side by side on one audio file: tavrin-analyze --jobs 1 (key, tempo and tuning)
against `soundstretch FILE -bpm` (Debian soundstretch) and `aubio tempo FILE`
(Debian aubio-tools), both tempo only, each when installed.

The programs take turns, round after round, so that they share whatever else the
machine is doing; the figures are medians over the rounds of wall time and of CPU
time (user + system of the child), as multiples of real time and as ratios to
tavrin-analyze. Without FILE, a 3-minute 48 kHz stereo WAV of the test music is
made with bench_music in a temporary folder.

  bench/side_by_side.py [--runs N] [--build DIR] [FILE]

DIR is the native build folder (default build/native). The other two programs are
not part of the project's set-up: install them for a benchmark run with
  apt-get install --no-install-recommends soundstretch aubio-tools
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def seconds_of(path):
    try:
        with wave.open(path, "rb") as w:
            return w.getnframes() / w.getframerate()
    except (wave.Error, EOFError):
        pass
    soxi = shutil.which("soxi")
    if soxi is None:
        sys.exit(f"side_by_side: cannot tell the length of {path} (not a PCM WAV, and no soxi)")
    return float(subprocess.run([soxi, "-D", path], check=True, capture_output=True, text=True).stdout)


def run_once(argv):
    """Wall and CPU seconds of one run, and its output."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"side_by_side: {' '.join(argv)} failed ({proc.returncode}):\n{out.decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, out.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("file", nargs="?", help="audio file (default: 3 minutes of test music at 48 kHz)")
    ap.add_argument("--runs", type=int, default=7, help="rounds (default 7)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "native"), help="native build folder")
    args = ap.parse_args()
    if args.runs < 1:
        sys.exit("side_by_side: --runs must be at least 1")

    analyze = os.path.join(args.build, "tools", "tavrin-analyze")
    if not os.access(analyze, os.X_OK):
        sys.exit(f"side_by_side: {analyze} not found; build it with\n"
                 "  cmake --build --preset native --target tavrin-analyze bench_music")

    with tempfile.TemporaryDirectory(prefix="tavrin-side-by-side-") as tmp:
        path = args.file
        if path is None:
            maker = os.path.join(args.build, "bench", "bench_music")
            if not os.access(maker, os.X_OK):
                sys.exit(f"side_by_side: {maker} not found; build it or give a FILE")
            path = os.path.join(tmp, "music-48k-3min.wav")
            subprocess.run([maker, path, "48000", "180"], check=True)
        elif not os.path.isfile(path):
            sys.exit(f"side_by_side: {path}: no such file")
        audio = seconds_of(path)

        programs = [("tavrin-analyze --jobs 1", [analyze, "--jobs", "1", path])]
        for name, exe, argv in (("soundstretch -bpm", "soundstretch", [path, "-bpm"]),
                                ("aubio tempo", "aubio", ["tempo", path])):
            found = shutil.which(exe)
            if found:
                programs.append((name, [found] + argv))
            else:
                print(f"({name}: {exe} is not installed, left out)")

        walls = {name: [] for name, _ in programs}
        cpus = {name: [] for name, _ in programs}
        outputs = {}
        for r in range(args.runs):
            # A different program goes first in each round.
            for i in range(len(programs)):
                name, argv = programs[(r + i) % len(programs)]
                wall, cpu, out = run_once(argv)
                walls[name].append(wall)
                cpus[name].append(cpu)
                outputs[name] = out

    print(f"file: {args.file or 'test music, 48000 Hz stereo 16-bit WAV'}, {audio:.1f} s of audio, "
          f"{args.runs} rounds, medians")
    print(f"{'program':26} {'wall s':>8} {'CPU s':>8} {'x real time (CPU)':>18} {'CPU / tavrin':>13}")
    base = statistics.median(cpus[programs[0][0]])
    for name, _ in programs:
        wall = statistics.median(walls[name])
        cpu = statistics.median(cpus[name])
        print(f"{name:26} {wall:8.3f} {cpu:8.3f} {audio / cpu:17.0f}x {cpu / base:12.2f}x")
    print("their readings (last round):")
    for name, _ in programs:
        lines = [line.strip() for line in outputs[name].splitlines() if "bpm" in line.lower()]
        print(f"  {name}: {lines[-1] if lines else '(no tempo line)'}")

if __name__ == "__main__":
    main()
