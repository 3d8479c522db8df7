"""The end-to-end runs, each a short scenario over a Run (e2e/harness.py). e2e/run.py runs them;
`TAVRIN_E2E=NAME e2e/run.sh` runs one alone. Every scenario starts its own display, sound server
and program, and leaves nothing behind: the Run's clean-up ends them on every way out.
"""
import os
import subprocess
import time
from pathlib import Path

from harness import DEADLINE, DEB_ARCHIVES, ROOT, Sampler, elapsed, flocked, now

AM = "Am 8A · 128 BPM — Tavrin"
AM_HALVED = "Am 8A · 64 BPM — Tavrin"
E = "E 12B · 100 BPM — Tavrin"
# The stream is taken for dead after 5 s without a packet; the failed reopen shows at once.
DEAD_DEADLINE = 10
PAUSE_DEADLINE = 5


def am(r):
    return r.music("am128.wav", 9, "minor", 128, 180)


def e100(r):
    return r.music("e100.wav", 4, "major", 100, 180)


def wait_title(r, limit, want, what):
    if not r.wait(limit, f"title '{want}'", lambda: r.title_is(want)):
        r.fail(f"{what} gave the title '{r.title()}'")


def half_then_reset(r, expect, halved):
    """½× halves the tempo in the title; Reset turns the title back to "Tavrin", and the key and
    tempo come back."""
    r.click("half")
    wait_title(r, 3, halved, "½×")
    t1 = now()
    r.click("reset")
    wait_title(r, 3, "Tavrin", "Reset")
    if not r.wait(DEADLINE, f"title '{expect}' after Reset", lambda: r.title_is(expect)):
        r.fail(f"title is '{r.title()}' {DEADLINE:g} s after Reset")
    r.note("Reset to correct title again", f"{elapsed(t1)} s")


def keep_stable_shot(r, t0, name):
    """For the picture: wait until the tempo is drawn bright (stable) and keep it in the run's folder;
    with TAVRIN_E2E_DOCS_SHOTS=1 it also replaces the README's picture in docs/ (a test run otherwise
    leaves the source tree as it found it)."""
    if r.wait(40, "a stable tempo (bright digits)", r.tempo_bright):
        r.note("first audio to stable tempo", f"{elapsed(t0)} s")
    else:
        r.say("the tempo is not drawn as stable yet; keeping the screenshot anyway")
    r.check(r.shot(r.dir / name), "no screenshot")
    if os.environ.get("TAVRIN_E2E_DOCS_SHOTS") == "1":
        (ROOT / "docs" / name).write_bytes((r.dir / name).read_bytes())


def wine_capture_opens(r):
    if not r.wait(20, "the loopback capture stream", r.capture_open):
        r.fail("tavrin.exe never opened a capture stream")


def native_capture_from(r, source="main.monitor"):
    if not r.wait(10, "the capture stream", lambda: r.capture_from(source)):
        r.fail(f"tavrin never recorded from {source}")


def listening(r, when="while music plays"):
    r.check(r.wait_for_dot(r.GOOD, 5), f"status is not Listening ({r.GOOD}) {when}")


def still_alive(r, what="tavrin.exe exited"):
    r.check(r.app.poll() is None, what)


# ---------------------------------------------------------------- Wine


def window(r):
    """The window and the failure path, on this machine's Wine 8, which cannot do loopback capture
    (opening the capture stream fails): a 360 × 428 client area titled "Tavrin"; the dot shows
    "No audio" and capture is retried about once a second (each attempt opens and closes a stream on
    the sound server) while the program stays up; with LogPixels 144 the client area is 540 × 642
    and the dot is still there, scaled; with no sound server at all "No audio" too, still up."""
    r.start_xvfb()
    r.start_pulse("out:48000")
    r.use_wine_host()
    r.start_wineserver()

    # --- scale 1, sound server up, loopback refused by Wine 8
    events = r.spawn("pactl-events", ["pactl", "subscribe"])
    r.start_app()
    r.check(r.client_size_ok(), "wrong client area")
    wait_title(r, 5, "Tavrin", "the start")
    r.check(r.wait_for_dot(r.WARN, 10), f"the status dot never showed {r.WARN} (No audio)")
    r.shot(r.dir / "no-audio.png")

    # Retrying: each capture attempt opens a stream on the sound server and drops it when the
    # capture stream cannot be had. Count the streams created over a few seconds.
    def count_streams():
        text = (r.dir / "pactl-events.log").read_text(errors="replace")
        return text.count("'new' on sink-input") + text.count("'new' on source-output")
    t0 = now()
    first = count_streams()
    if not r.wait(10, "three more capture attempts", lambda: count_streams() - first >= 3):
        r.fail(f"capture is not retried (streams opened: {count_streams()})")
    took = float(elapsed(t0))
    r.note("retry: 3 attempts in", f"{took:.1f} s")
    # The supervisor pauses a second between attempts; three in well under that is a busy loop.
    r.check(took >= 1.5, f"three capture attempts in {took:.1f} s: no pause between attempts")
    still_alive(r)
    r.check(r.wait_for_dot(r.WARN, 2), "status changed while retrying")
    r.stop_app()
    r.stop(events)

    # --- LogPixels 144: everything scales by 1.5
    r.check(r.wine_reg("add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144",
                       "/f"), "cannot set LogPixels")
    r.layout_at(144)
    r.start_app("tavrin-144dpi")
    r.check(r.client_size_ok(), "wrong client area at 144 dpi")
    r.check(r.title_is("Tavrin"), f"title at 144 dpi is '{r.title()}'")
    r.check(r.wait_for_dot(r.WARN, 10), f"no {r.WARN} status dot at 144 dpi")
    r.shot(r.dir / "no-audio-144dpi.png")
    r.stop_app()
    r.wine_reg("delete", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/f")
    r.layout_at(96)

    # --- no sound server at all
    r.stop(r.pulse)
    r.check(not r.pactl_ok(), "the sound server is still answering")
    r.start_app("tavrin-no-server")
    r.check(r.client_size_ok(), "wrong client area without a sound server")
    r.check(r.wait_for_dot(r.WARN, 10), f"no {r.WARN} status dot without a sound server")
    r.shot(r.dir / "no-server.png")
    # It keeps running: still up and still showing the warning a few seconds (several retries)
    # later. (An interval is the point here: capture is attempted about once a second.)
    time.sleep(3)
    still_alive(r, "tavrin.exe exited without a sound server")
    r.check(r.dot_now(r.WARN), "status changed without a sound server")
    r.check(r.title_is("Tavrin"), f"title without a sound server is '{r.title()}'")


def live(r):
    """Live analysis on Wine 10 (in the chroot), which captures loopback audio: the title reaches
    the key and tempo of the music; ½× halves the tempo; Reset clears it and it comes back. Keeps a
    screenshot (docs/tavrin-live.png) and measures the CPU use while listening."""
    music = am(r)
    r.start_xvfb()
    r.start_pulse("main:48000")
    r.start_wine_app()
    r.check(r.client_size_ok(), "wrong client area")
    r.check(r.title_is("Tavrin"), f"title before any audio is '{r.title()}'")
    wine_capture_opens(r)
    r.music_to("main", music)
    t0 = now()
    r.title_after(DEADLINE, AM, t0, "first audio")
    listening(r)
    keep_stable_shot(r, t0, "tavrin-live.png")
    pid = r.app_unix_pid()
    r.note("CPU of tavrin.exe listening", f"{r.cpu_percent(pid, 10)} % of one core")
    r.note("busiest threads listening", r.cpu_threads(pid, 5))
    r.note("resident memory listening", f"{r.rss_mib(pid)} MiB")
    r.check(r.title_is(AM), f"title changed to '{r.title()}' while listening")
    half_then_reset(r, AM, AM_HALVED)


def device(r):
    """A change of the default playback device on Wine 10: two null sinks play different music
    (A minor at 128 BPM on "main", E major at 100 BPM on "other", at another rate); then Wine's
    default output (DefaultOutput of winepulse.drv) moves to "other", and the title must follow."""
    music_a, music_e = am(r), e100(r)
    r.start_xvfb()
    r.start_pulse("main:48000", "other:44100")
    r.start_wine_app()
    wine_capture_opens(r)
    r.music_to("main", music_a, "paplay-main")
    r.music_to("other", music_e, "paplay-other")
    t0 = now()
    r.title_after(DEADLINE, AM, t0, "first audio")
    guid = r.render_guid("other")
    r.check(guid, "Wine lists no playback device for the sink 'other'")
    r.say(f"sink 'other' is Wine's render device {{{guid}}}")
    r.check(r.wine_reg("add", r"HKCU\Software\Wine\Drivers\winepulse.drv", "/v", "DefaultOutput", "/t", "REG_SZ",
                       "/d", f"{{0.0.0.00000000}}.{{{guid}}}", "/f"), "cannot set DefaultOutput")
    t1 = now()
    r.title_after(DEADLINE, E, t1, "device change")
    if not r.wait(5, "capture from the sink 'other'", lambda: r.capture_from("other.monitor")):
        r.fail(f"the capture stream is not on other.monitor: {r.source_outputs()}")


def silence(r):
    """Silence on Wine 10: the music stops; within 5 s the dot shows "Paused" and the title keeps
    the key and tempo; both stay so through 12 s in which the capture stream delivers nothing and
    is reopened every 5 s (at least two capture streams seen)."""
    music = am(r)
    r.start_xvfb()
    r.start_pulse("main:48000")
    r.start_wine_app()
    wine_capture_opens(r)
    play = r.music_to("main", music)
    t0 = now()
    r.title_after(DEADLINE, AM, t0, "first audio")
    listening(r)
    r.stop(play)
    t1 = now()
    r.paused_keeping(AM, PAUSE_DEADLINE, t1)
    r.shot(r.dir / "paused.png")
    # Here Wine's capture stream goes on delivering packets of silence. On Windows a loopback stream
    # delivers nothing at all while nothing plays, and tavrin.exe takes it for dead after 5 s and
    # reopens it: suspending the sink does the same to Wine's stream. Over 12 s of that, the
    # reopening must not show: the window stays "Paused" with the last key and tempo at every look.
    pid = r.app_unix_pid()
    r.note("CPU of tavrin.exe, silent packets", f"{r.cpu_percent(pid, 6)} % of one core")
    r.check(r.ok(["pactl", "suspend-sink", "main", "1"]), "cannot suspend the sink")
    t2 = now()
    cpu = Sampler(r.cpu_percent, pid, 12)
    streams = set(r.capture_streams())
    # Looks about once a second for 12 s (screenshots are slow on a busy machine: the time bounds it).
    while now() - t2 < 12:
        time.sleep(1)
        r.check(r.dot_now(r.MUTED), f"status left Paused {elapsed(t2)} s into the silence without packets")
        r.check(r.title_is(AM), f"the title changed during silence: '{r.title()}'")
        seen = r.capture_streams()
        r.say(f"{elapsed(t2)} s without packets: capture streams {' '.join(seen)}")
        streams.update(seen)
    cpu.join()
    r.note("CPU of tavrin.exe, reopening", f"{cpu.value} % of one core")
    r.note(f"capture streams in {elapsed(t2)} s without packets", str(len(streams)))
    r.check(len(streams) >= 2, f"the capture stream was not reopened in {elapsed(t2)} s without packets")
    still_alive(r)


def faults(r):
    """The sound server and then the default sink go away and come back while music plays, on
    Wine 10. Killed server: "No audio" within 10 s and it stays so; the server back with other music:
    the title follows, "Listening". The sink unloaded: "No audio" again; back: the title returns."""
    music_a, music_e = am(r), e100(r)
    r.start_xvfb()
    r.start_pulse("main:48000")
    r.start_wine_app()
    wine_capture_opens(r)
    play = r.music_to("main", music_a, "paplay-1")
    t0 = now()
    r.title_after(DEADLINE, AM, t0, "first audio")
    listening(r)

    # --- the sound server dies and comes back
    os.kill(r.pulse.pid, 9)
    r.stop(r.pulse)
    r.stop(play)
    t1 = now()
    r.check(r.wait_for_dot(r.WARN, DEAD_DEADLINE),
            f"status is not No audio ({r.WARN}) {DEAD_DEADLINE} s after the server died")
    r.note("server killed to No audio", f"{elapsed(t1)} s")
    r.shot(r.dir / "server-dead.png")
    still_alive(r, "tavrin.exe exited when the server died")
    time.sleep(2)
    r.check(r.dot_now(r.WARN), "status left No audio while the server was still dead")

    r.start_pulse("main:48000")
    t2 = now()
    play = r.music_to("main", music_e, "paplay-2")
    r.title_after(DEADLINE, E, t2, "server back")
    listening(r, "after the server came back")

    # --- the default sink goes away and comes back
    module = [f[0] for f in (line.split("\t") for line in r.run(["pactl", "list", "short", "modules"]).stdout
                             .splitlines()) if len(f) > 2 and f[1] == "module-null-sink" and "sink_name=main" in f[2]]
    r.check(module, "cannot find the module of the sink 'main'")
    r.check(r.ok(["pactl", "unload-module", module[0]]), "cannot unload the sink 'main'")
    r.stop(play)
    t3 = now()
    r.check(r.wait_for_dot(r.WARN, DEAD_DEADLINE),
            f"status is not No audio ({r.WARN}) {DEAD_DEADLINE} s after the sink went")
    r.note("sink unloaded to No audio", f"{elapsed(t3)} s")
    r.shot(r.dir / "sink-gone.png")
    r.check(r.ok(["pactl", "load-module", "module-null-sink", "sink_name=main", "sink_properties=device.description=main",
                  "rate=48000", "channels=2"]), "cannot load the sink 'main' again")
    r.check(r.ok(["pactl", "set-default-sink", "main"]), "cannot make 'main' the default sink again")
    t4 = now()
    r.music_to("main", music_a, "paplay-3")
    r.title_after(DEADLINE, AM, t4, "sink back")
    listening(r, "after the sink came back")
    still_alive(r)


# ---------------------------------------------------------------- native


def native_start(r, *sinks, pipewire=False):
    """Xvfb at 96 dpi, the sound server, and tavrin with its window; the dot is drawn with
    antialiasing, so only its inner 5 × 5 pixels have exactly its colour."""
    r.dot_share = 0.4
    r.start_xvfb(dpi=96)
    if pipewire:
        r.start_pipewire(*sinks)
    else:
        r.start_pulse(*sinks)
    r.start_native(os.environ["TAVRIN_BIN"])


def native_live(r):
    """The Linux program on a private PulseAudio: 360 × 428, "Tavrin", the key and tempo of the
    music, ½× and Reset; keeps docs/tavrin-linux.png and measures CPU, threads and memory."""
    music = am(r)
    native_start(r, "main:48000")
    r.check(r.client_size_ok(), "wrong client area")
    r.check(r.title_is("Tavrin"), f"title before any audio is '{r.title()}'")
    native_capture_from(r)
    r.music_to("main", music)
    t0 = now()
    r.title_after(DEADLINE, AM, t0, "first audio")
    listening(r)
    keep_stable_shot(r, t0, "tavrin-linux.png")
    pid = r.app.pid
    r.note("CPU of tavrin listening", f"{r.cpu_percent(pid, 10)} % of one core")
    r.note("threads listening", r.cpu_threads(pid, 5))
    r.note("resident memory listening", f"{r.rss_mib(pid)} MiB")
    r.check(r.title_is(AM), f"title changed to '{r.title()}' while listening")
    half_then_reset(r, AM, AM_HALVED)
    still_alive(r, "tavrin exited")


def native_device(r):
    """The default output changes under the running program, from a stereo 48 kHz sink to a 5.1
    96 kHz one: the capture follows at the new rate and channel count and the title reads music it
    can only hear on the new output."""
    music_a, music_e = am(r), e100(r)
    native_start(r, "main:48000", "six:96000:6")
    native_capture_from(r)
    play = r.music_to("main", music_a, "paplay-main")
    t0 = now()
    r.title_after(DEADLINE, AM, t0, "first audio")
    r.stop(play)
    r.default_moves_to("six")
    r.check("float32le 6ch 96000Hz" in r.source_outputs(),
            f"the new stream is not 6 channels at 96 kHz: {r.source_outputs()}")
    r.music_to("six", music_e, "paplay-six")
    t2 = now()
    r.title_after(DEADLINE, E, t2, "new output's music")
    still_alive(r, "tavrin exited")


def native_silence(r):
    """The music stops; PulseAudio's null sink then delivers nothing at all, a stalled stream that
    must read as silence: "Paused" within 5 s, and the title keeps the last key and tempo."""
    music = am(r)
    native_start(r, "main:48000")
    native_capture_from(r)
    play = r.music_to("main", music)
    t0 = now()
    r.title_after(DEADLINE, AM, t0, "first audio")
    listening(r)
    r.stop(play)
    t1 = now()
    r.paused_keeping(AM, PAUSE_DEADLINE, t1)
    r.shot(r.dir / "paused.png")
    r.note("CPU of tavrin paused", f"{r.cpu_percent(r.app.pid, 5)} % of one core")
    r.check(r.dot_now(r.MUTED), "status left Paused during silence")
    r.check(r.title_is(AM), f"the title changed during silence: '{r.title()}'")
    still_alive(r, "tavrin exited")


def native_server(r):
    """The sound server goes away and a new one comes: "No audio" with the reason drawn under it,
    the window still answers (½×, 2×); a new PulseAudio on the same socket with other music is
    recorded from again without a restart, and the title reads it."""
    music_a, music_e = am(r), e100(r)
    native_start(r, "main:48000")
    native_capture_from(r)
    play = r.music_to("main", music_a)
    t0 = now()
    r.title_after(DEADLINE, AM, t0, "first audio")

    os.kill(r.pulse.pid, 9)
    r.stop(r.pulse)
    r.stop(play)
    t1 = now()
    r.check(r.wait_for_dot(r.WARN, 5), f"status did not turn to No audio ({r.WARN}) after the server died")
    r.note("server killed to No audio", f"{elapsed(t1)} s")
    r.check(r.no_audio_detail(), "no reason is drawn under No audio")
    r.shot(r.dir / "no-server.png")
    still_alive(r, "tavrin exited when the sound server died")
    r.click("half")  # the window still answers
    wait_title(r, 3, AM_HALVED, "½×")
    r.click("double")  # 2×
    wait_title(r, 3, AM, "2×")
    time.sleep(2)
    still_alive(r, "tavrin exited while the sound server was away")

    (r.dir / "pulse" / "native").unlink(missing_ok=True)
    r.start_pulse("main:48000")
    t2 = now()
    if not r.wait(10, "the capture stream on the new server", lambda: r.capture_from("main.monitor")):
        r.fail("tavrin did not record from the new server")
    r.note("new server to capture", f"{elapsed(t2)} s")
    r.music_to("main", music_e, "paplay-new")
    t3 = now()
    r.title_after(DEADLINE, E, t3, "new server's music")
    listening(r, "on the new server")


def native_pipewire(r):
    """The same program on PipeWire (WirePlumber, its PulseAudio service, a private D-Bus bus):
    the title of the music on "main"; "six" (5.1 at 96 kHz) becomes the default and the capture and
    title follow; the music stops: "Paused" (PipeWire's monitor delivers zeros, not nothing)."""
    music_a, music_e = am(r), e100(r)
    native_start(r, "main:48000", "six:96000:6", pipewire=True)
    native_capture_from(r)
    play = r.music_to("main", music_a, "paplay-main")
    t0 = now()
    r.title_after(DEADLINE, AM, t0, "first audio")
    listening(r)
    r.note("CPU of tavrin listening", f"{r.cpu_percent(r.app.pid, 5)} % of one core")
    r.stop(play)
    r.default_moves_to("six")
    play = r.music_to("six", music_e, "paplay-six")
    t2 = now()
    r.title_after(DEADLINE, E, t2, "new output's music")
    r.stop(play)
    t3 = now()
    r.paused_keeping(E, 5, t3)
    still_alive(r, "tavrin exited")


def deb(r):
    """The Debian packages on a clean Debian 12: lintian finds no error or warning; `apt-get
    install ./tavrin_*.deb` in a fresh overlay of the cached bookworm root pulls in what the program
    needs and nothing of FFmpeg or TagLib; menu entry, icons and AppStream data are where desktops
    look, and valid; the menu entry's command shows the window, which reads the music. Then
    ./tavrin-analyze_*.deb brings FFmpeg: it analyses an MP3 of the same music; man finds both pages."""
    tavrin_deb, analyze_deb = os.environ["TAVRIN_DEB"], os.environ["TAVRIN_ANALYZE_DEB"]
    music = am(r)
    r.dot_share = 0.4
    r.start_xvfb(dpi=96)
    r.start_pulse("main:48000")
    root = r.dir / "root"
    r.deb_root(root)

    def in_root(*argv, **kw):
        return r.run(["chroot", root, "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
                      "LANG=C.UTF-8", *argv], **kw)

    # lintian as a maintainer runs it: no error, no warning (infos are allowed). Overrides, where a
    # tag is wrong for these packages, would go into the packages with a comment saying why.
    t0 = now()
    lint = r.run(["lintian", "--fail-on", "error,warning", "--display-level", ">=info", tavrin_deb, analyze_deb],
                 stderr=subprocess.STDOUT)
    (r.dir / "lintian.log").write_text(lint.stdout)
    lines = lint.stdout.splitlines()
    if lint.returncode:
        r.fail("lintian finds fault with the packages: " + "\n".join(x for x in lines if not x.startswith("I:")))
    r.note("lintian", f"{elapsed(t0)} s, {sum(x[:2] in ('E:', 'W:') for x in lines)} errors and warnings, "
                      f"{sum(x.startswith('I:') for x in lines)} infos")

    def field(d, f):
        return r.run(["dpkg-deb", "-f", d, f]).stdout.strip()
    for d in (tavrin_deb, analyze_deb):
        r.note(f"{field(d, 'Package')} package",
               f"{os.path.getsize(d)} bytes, Installed-Size {field(d, 'Installed-Size')} KiB")

    def apt_install(logname, *pkgs):
        """Installs into the root, recommended packages left out: the dependencies alone must be enough.
        The package cache is shared with every other run of this on the machine, and apt gives up at
        once when another apt holds the cache's lock: one install at a time, the others wait."""
        with flocked(f"{DEB_ARCHIVES}.lock"):
            res = in_root("env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q",
                          "--no-install-recommends", "-o", "Dpkg::Options::=--force-unsafe-io", *pkgs,
                          stderr=subprocess.STDOUT)
        (r.dir / logname).write_text(res.stdout)
        if res.returncode:
            r.fail(f"apt-get install {' '.join(pkgs)} failed (see {r.dir / logname})")
        return sum(x.startswith("Setting up") for x in res.stdout.splitlines())

    for d in (tavrin_deb, analyze_deb):
        (root / "tmp" / Path(d).name).write_bytes(Path(d).read_bytes())
    t0 = now()
    n = apt_install("apt.log", f"/tmp/{Path(tavrin_deb).name}")
    r.note("apt-get install of the package", f"{elapsed(t0)} s, {n} packages")
    r.check(in_root("dpkg", "-s", "tavrin").returncode == 0, "dpkg does not know tavrin")
    # The window's package brings nothing of the file tool's: no FFmpeg, no TagLib.
    for p in ("libavformat59", "libtag1v5"):
        r.check(in_root("dpkg", "-s", p).returncode != 0, f"installing tavrin brought {p}, which only tavrin-analyze needs")

    desktop = root / "usr/share/applications/tavrin.desktop"
    r.check(desktop.is_file(), "no menu entry in /usr/share/applications")
    for n in (16, 24, 32, 48, 64, 128, 256):
        icon = root / f"usr/share/icons/hicolor/{n}x{n}/apps/tavrin.png"
        r.check(r.run(["identify", "-format", "%wx%h", icon]).stdout == f"{n}x{n}",
                f"no {n}x{n} icon at /{icon.relative_to(root)}")
    entry = desktop.read_text().splitlines()
    r.check("Icon=tavrin" in entry, "the menu entry names another icon")
    v = r.run(["desktop-file-validate", desktop], stderr=subprocess.STDOUT)
    r.check(v.returncode == 0, f"the menu entry is not valid: {v.stdout}")
    metainfo = root / "usr/share/metainfo/tavrin.metainfo.xml"
    r.check(metainfo.is_file(), "no AppStream data in /usr/share/metainfo")
    v = r.run(["appstreamcli", "validate", "--no-net", metainfo], stderr=subprocess.STDOUT)
    r.check(v.returncode == 0, f"the AppStream data is not valid: {v.stdout}")
    r.check('<launchable type="desktop-id">tavrin.desktop</launchable>' in metainfo.read_text(),
            "the AppStream data does not launch tavrin.desktop")
    v = in_root("tavrin", "--version")
    r.check(v.returncode == 0, "tavrin --version failed")
    r.say(f"installed: {v.stdout.strip()}")

    # The menu's command, as a desktop would run it (the Exec line is a command and its arguments).
    exec_line = next((x.split("=", 1)[1] for x in entry if x.startswith("Exec=")), "")
    r.check(exec_line, "the menu entry has no Exec line")
    t_app = now()
    e = r.env
    r.app = r.spawn("tavrin", ["chroot", root, "env", "-i", "PATH=/usr/bin:/bin", "HOME=/root", "LANG=C.UTF-8",
                               f"DISPLAY={e['DISPLAY']}", f"PULSE_SERVER={e['PULSE_SERVER']}",
                               f"PULSE_CLIENTCONFIG={e['PULSE_CLIENTCONFIG']}", *exec_line.split()])
    r.app_log = r.dir / "tavrin.log"
    r.wait_window(15, ["--classname", "^tavrin$"], "tavrin", t_app)
    r.check(r.client_size_ok(), "wrong client area")
    r.check(r.title_is("Tavrin"), f"title before any audio is '{r.title()}'")
    native_capture_from(r)
    r.music_to("main", music)
    t1 = now()
    r.title_after(DEADLINE, AM, t1, "first audio")
    r.shot(r.dir / "installed.png")
    still_alive(r, "tavrin exited")

    # The file tool's package: its dependencies, FFmpeg's libraries among them, must let it read an MP3.
    t0 = now()
    n = apt_install("apt-analyze.log", f"/tmp/{Path(analyze_deb).name}")
    r.note("apt-get install of tavrin-analyze", f"{elapsed(t0)} s, {n} packages")
    version = (in_root("tavrin-analyze", "--version").stdout.splitlines() or [""])[0]
    r.check(version == f"tavrin-analyze {field(analyze_deb, 'Version')}", f"tavrin-analyze --version says '{version}'")
    r.check(r.ok(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-t", "30", "-i", music, "-b:a", "192k",
                  "-y", root / "tmp/am128.mp3"]), "cannot make the MP3")
    res = in_root("tavrin-analyze", "/tmp/am128.mp3")
    r.check(res.returncode == 0, f"tavrin-analyze failed on an MP3: {res.stderr}")
    result = res.stdout.rstrip("\n")
    r.say(f"installed tavrin-analyze: {result}")
    r.check(result.endswith("| overall Am 8A, 128 BPM"), f"tavrin-analyze read the MP3 wrong: {result}")
    r.check((root / "usr/share/bash-completion/completions/tavrin-analyze").is_file(), "no bash completion")

    # The manual pages, as man finds them (man-db is no dependency of either package; a desktop has it).
    apt_install("apt-man.log", "man-db")
    pages = in_root("man", "-w", "tavrin", "tavrin-analyze")
    r.check(pages.returncode == 0, f"man does not find both pages: {pages.stdout}")
    r.check(len(pages.stdout.split()) == 2, f"man -w found: {pages.stdout}")
    r.say(f"manual pages: {' '.join(pages.stdout.split())}")
    err = in_root("sh", "-c", "MANWIDTH=80 man tavrin-analyze 2>&1 >/dev/null").stdout
    r.check(not err, f"man tavrin-analyze complains: {err}")


WINE = {"window": window, "live": live, "device": device, "silence": silence, "faults": faults}
NATIVE = {"native-live": native_live, "native-device": native_device, "native-silence": native_silence,
          "native-server": native_server, "native-pipewire": native_pipewire, "deb": deb}
ALL = {**WINE, **NATIVE}
# Runs that e2e/run.py starts only when no other run is running, and starts nothing beside (in
# several lanes); none needs it so far (docs/e2e.md).
ALONE = set()
