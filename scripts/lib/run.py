"""Builds Tavrin and runs it: what scripts/run.sh (the Linux program) and scripts/run-windows.sh
(tavrin.exe under Wine, with --windows) start; see there for what each does and its settings.
Everything it starts is stopped on every way out, by its process group, last first.
"""
import os
import subprocess
import sys
import time

from session import ROOT, Interrupted, Session, music_gen_ensure, need_packages

LINUX_PACKAGES = ["build-essential", "cmake", "pkg-config", "python3", "libpulse-dev", "libx11-dev",
                  "libcairo2-dev", "libpango1.0-dev", "fonts-dejavu-core", "xvfb", "xdotool", "imagemagick",
                  "pulseaudio", "pulseaudio-utils", "libavformat-dev", "libavcodec-dev", "libavutil-dev",
                  "libflac-dev", "libtag1-dev", "scdoc"]
WINDOWS_PACKAGES = ["g++-mingw-w64-x86-64-posix", "cmake", "wine", "wine64", "xvfb", "xdotool", "imagemagick",
                    "fonts-liberation"]


def say(msg):
    print(f"run: {msg}", flush=True)


def die(msg):
    print(f"run: {msg}", file=sys.stderr, flush=True)
    sys.exit(1)


def quiet_log(path):
    """The shared helpers' progress notes go to a log; this program says what matters itself."""
    def note(msg):
        with open(path, "a") as f:
            f.write(f"[{time.strftime('%H:%M:%S')}] {msg}\n")
    return note


def find_window(s, app, search):
    for _ in range(100):
        if app.poll() is not None:
            return None
        out = s.run(["xdotool", "search", "--onlyvisible", *search]).stdout.split()
        if out:
            return out[0]
        time.sleep(0.1)
    return None


def cmake(*args, quiet=False):
    r = subprocess.run(["cmake", *args], cwd=ROOT, stdout=subprocess.DEVNULL if quiet else None)
    if r.returncode:
        sys.exit(r.returncode)


def linux():
    shot_seconds = int(os.environ.get("TAVRIN_SHOT_SECONDS") or 20)
    # The release preset configures both programs (tavrin-analyze: FFmpeg, libFLAC, TagLib) and the
    # manual pages (scdoc); only the window program is built here.
    if not need_packages(LINUX_PACKAGES, "run"):
        sys.exit(1)
    cmake("--preset", "release", quiet=True)
    cmake("--build", "--preset", "release", "--target", "tavrin", "tavrin_icons", f"-j{os.cpu_count()}")
    binary = ROOT / "build" / "release" / "app" / "tavrin"
    work = ROOT / "build" / "run"
    with Session(work, clean_env=False, say=quiet_log(work / "run.log")) as s:
        headless = not s.env.get("DISPLAY")
        if headless:
            s.start_xvfb(dpi=96)
            say(f"no DISPLAY; started a virtual display {s.env['DISPLAY']} (Xvfb), the window will be saved as a "
                "screenshot")
        # Is a sound server reachable? Asked without starting one: autospawn off for this question only.
        (work / "no-autospawn.conf").write_text("autospawn = no\n")
        demo = s.run(["pactl", "info"], env=dict(s.env, PULSE_CLIENTCONFIG=str(work / "no-autospawn.conf"))
                     ).returncode != 0
        if demo:
            subprocess.run(["rm", "-rf", work / "pulse"])
            s.start_pulse("demo:48000:2:Demo")
            # The demo piece: the end-to-end tests' synthesised music, chords of A minor over drums at 128 BPM.
            gen = music_gen_ensure("release")
            if not gen:
                die("cannot build the demo's music generator")
            wav = work / "demo.wav"
            if not wav.exists() or wav.stat().st_size == 0:
                subprocess.run([gen, wav, "9", "minor", "128", "60"], stdout=subprocess.DEVNULL)
            say("no sound server reachable: started a private PulseAudio with a null sink as the default")
            say("output and playing a DEMO piece into it (A minor, 128 BPM). The window reads this demo,")
            say("not your computer's audio.")
            s.spawn("demo", ["sh", "-c", 'while :; do paplay "$0" || sleep 1; done', wav])
        say(f"starting {binary}")
        app = s.spawn("tavrin", [binary], stdout_to_log=False)
        if headless:
            wid = find_window(s, app, ["--classname", "^tavrin$"])
            if not wid:
                die("tavrin exited" if app.poll() is not None else "the window did not appear")
            # Up to shot_seconds for a key and tempo in the title, then a moment for the bars to move.
            for _ in range(shot_seconds * 10):
                if s.run(["xdotool", "getwindowname", wid]).stdout.rstrip("\n") != "Tavrin":
                    break
                time.sleep(0.1)
            time.sleep(2)
            s.run(["import", "-window", wid, ROOT / "build" / "tavrin-window.png"])
            source = "the demo piece" if demo else "your sound server's default output"
            title = s.run(["xdotool", "getwindowname", wid]).stdout.rstrip("\n")
            say(f'title "{title}" (listening to {source}); screenshot saved to build/tavrin-window.png')
        else:
            if demo:
                say("the demo plays until the window is closed")
            say("close the window to stop")
            app.wait()


def windows():
    shot_seconds = float(os.environ.get("TAVRIN_SHOT_SECONDS") or 5)
    if not need_packages(WINDOWS_PACKAGES, "run"):
        sys.exit(1)
    cmake("--preset", "windows", quiet=True)
    cmake("--build", "--preset", "windows", "--target", "tavrin", f"-j{os.cpu_count()}")
    exe = ROOT / "build" / "windows" / "app" / "tavrin.exe"
    work = ROOT / "build" / "run-windows"
    with Session(work, clean_env=False, say=quiet_log(work / "run.log")) as s:
        headless = not s.env.get("DISPLAY")
        if headless:
            s.start_xvfb()
            say(f"no DISPLAY; started a virtual display {s.env['DISPLAY']} (Xvfb), the window will be saved as a "
                "screenshot")
        # A fresh Wine prefix for every run (a copy of one made once in build/cache), its own server
        # started before any program.
        say("preparing a fresh Wine prefix in build/run-windows/pfx")
        s.prefix_cache = ROOT / "build" / "cache"
        s.use_wine_host()
        s.start_wineserver()
        if os.environ.get("TAVRIN_LOGPIXELS"):
            s.wine_reg("add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                       os.environ["TAVRIN_LOGPIXELS"], "/f")
        # Wine's own complaints (for instance about a missing sound server) go to a log.
        say("starting tavrin.exe (Wine's messages: build/run-windows/tavrin.log)")
        app = s.spawn("tavrin", s.wine_argv(s.prefix) + ["wine", exe])
        if headless:
            wid = find_window(s, app, ["--class", "tavrin.exe"])
            if not wid:
                die("the window did not appear")
            time.sleep(shot_seconds)
            s.run(["import", "-window", wid, ROOT / "build" / "tavrin-window.png"])
            title = s.run(["xdotool", "getwindowname", wid]).stdout.rstrip("\n")
            say(f'title "{title}"; screenshot saved to build/tavrin-window.png')
        else:
            say("close the window to stop")
            app.wait()


def main(args):
    if args[:1] == ["--windows"]:
        windows()
    elif args:
        print("usage: scripts/run.sh [--windows]", file=sys.stderr)
        sys.exit(2)
    else:
        linux()


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (Interrupted, KeyboardInterrupt) as e:
        sys.exit(getattr(e, "code", 130))
