#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What the packages ship beside the programs, against the programs themselves: the manual pages
list the options of --help, the bash completion offers them, the AppStream data and the menu entry
validate, the changelog and the copyright file say what the build says.

Run one class at a time, as ctest does: package_test.py ManPages. The environment names the files:
TAVRIN_BIN, TAVRIN_ANALYZE (the programs), TAVRIN_BUILD (the build folder), TAVRIN_SOURCE (the
source), TAVRIN_VERSION and TAVRIN_MAINTAINER (as the build has them)."""
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

ENV = os.environ
COMPLETION_HOST = "/usr/share/bash-completion/bash_completion"


def run(*argv):
    r = subprocess.run(argv, capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


# An option entry: its names, in order, and what follows them ("N", "standard|camelot", "").
OPTION = re.compile(r"(?:^|(?<=[\s,]))(--?[A-Za-z][\w-]*|--)(?=[\s,]|$)")


def entry(column):
    names = tuple(OPTION.findall(column))
    rest = column
    for n in names:
        rest = rest.replace(n, "", 1)
    return names, rest.replace(",", " ").strip()


def help_options(text):
    """The option entries of a --help text: lines indented a little that start with "-"; their
    first column ends at two spaces."""
    out = []
    for line in text.splitlines():
        indent = len(line) - len(line.lstrip())
        if 1 <= indent <= 8 and line.lstrip().startswith("-"):
            out.append(entry(re.split(r"\s{2,}", line.strip())[0]))
    return out


def roff_text(line):
    line = re.sub(r"\\f[BIRP]", "", line)
    return line.replace("\\&", "").replace("\\-", "-").replace("\\(aq", "'").strip()


def page_options(roff):
    """The option entries of a manual page built by scdoc: in the OPTIONS section, each line that
    a ".RS" (the indented description) follows."""
    lines = roff.splitlines()
    try:
        start = lines.index('.SH OPTIONS')
    except ValueError:
        return []
    out = []
    for i in range(start + 1, len(lines) - 1):
        if lines[i].startswith(".SH"):
            break
        if not lines[i].startswith(".") and lines[i + 1].startswith(".RS"):
            out.append(entry(roff_text(lines[i])))
    return out


class Parsers(unittest.TestCase):
    """The two readers themselves, on small texts whose entries are known."""

    def test_help(self):
        text = ("Usage: x [options] FILE\n\nRuns x over files: --json is not an entry here.\n"
                "  -j, --jobs N    up to N at once\n"
                "  --key-notation standard|camelot\n"
                "                  -- a wrapped line that starts with a dash is no entry\n"
                "      --help     show this help\n  --              end of options\n")
        self.assertEqual(help_options(text), [(("-j", "--jobs"), "N"),
                                              (("--key-notation",), "standard|camelot"),
                                              (("--help",), ""), (("--",), "")])

    def test_page(self):
        roff = ("\\fBx\\fR \\fB--json\\fR\n.SH OPTIONS\n.P\n\\fB-j\\fR, \\fB--jobs\\fR \\fIN\\fR\n.RS 4\n"
                "Up to N.\n.P\n.RE\n\\fB--\\fR\n.RS 4\nEnd.\n.RE\n.SH EXIT STATUS\n\\fB0\\fR\n.RS 4\nok\n")
        self.assertEqual(page_options(roff), [(("-j", "--jobs"), "N"), (("--",), "")])


class ManPages(unittest.TestCase):
    """Each program's page lists exactly the options of its --help, with the same arguments."""

    def check(self, program, page):
        rc, out, err = run(program, "--help")
        self.assertEqual(rc, 0, err)
        helped = help_options(out)
        self.assertGreaterEqual(len(helped), 2, out)
        with open(page, encoding="utf-8") as f:
            paged = page_options(f.read())
        self.assertEqual(len(paged), len(set(paged)), f"an option twice in {page}")
        name = os.path.basename(program)
        self.assertEqual(set(helped) - set(paged), set(), f"in {name} --help, not in its page")
        self.assertEqual(set(paged) - set(helped), set(), f"in the page, not in {name} --help")

    def test_tavrin(self):
        self.check(ENV["TAVRIN_BIN"], os.path.join(ENV["TAVRIN_BUILD"], "app", "tavrin.1"))

    def test_tavrin_analyze(self):
        self.check(ENV["TAVRIN_ANALYZE"], os.path.join(ENV["TAVRIN_BUILD"], "tools", "tavrin-analyze.1"))

    def test_installed_form(self):
        # What is installed is the same page, compressed without a name or time stamp.
        for page in ("app/tavrin.1", "tools/tavrin-analyze.1"):
            path = os.path.join(ENV["TAVRIN_BUILD"], page)
            with open(path + ".gz", "rb") as f:
                head = f.read(10)
            self.assertEqual(head[3] & 0x08, 0, f"{page}.gz stores a file name")
            self.assertEqual(head[4:8], b"\0\0\0\0", f"{page}.gz stores a time")
            with gzip.open(path + ".gz") as g, open(path, "rb") as f:
                self.assertEqual(g.read(), f.read())


class Completion(unittest.TestCase):
    """The bash completion of tavrin-analyze, run in bash with bash-completion loaded, on command
    lines typed up to the cursor."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        for name in ("song.mp3", "-x.wav", "set/a.flac"):
            path = os.path.join(cls.dir.name, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        cls.script = os.path.join(ENV["TAVRIN_SOURCE"], "tools", "tavrin-analyze.bash")

    def setUp(self):
        self.assertTrue(os.path.exists(COMPLETION_HOST),
                        "bash-completion is not installed (scripts/setup.sh installs it)")

    def complete(self, line):
        # As bash hands a line to a completion function: the words (split at "=" too), the
        # word under the cursor and the one before it.
        harness = r'''
source "$1"; source "$2"; cd "$3"; COMP_LINE=$4; COMP_POINT=${#COMP_LINE}
[ "$(complete -p tavrin-analyze)" = "complete -F _tavrin_analyze tavrin-analyze" ] || exit 9
IFS=$' \t\n' read -ra COMP_WORDS <<<"${COMP_LINE//=/ = }"
[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_tavrin_analyze tavrin-analyze "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
printf '%s\n' "${COMPREPLY[@]}"
'''
        rc, out, err = run("bash", "-c", harness, "bash", COMPLETION_HOST, self.script, self.dir.name, line)
        self.assertEqual(rc, 0, f"{line!r}: {err}")
        return sorted(w for w in out.splitlines() if w)

    def test_options_are_those_of_help(self):
        rc, out, _ = run(ENV["TAVRIN_ANALYZE"], "--help")
        helped = sorted(n for names, _ in help_options(out) for n in names)
        self.assertEqual(self.complete("tavrin-analyze -"), helped)
        self.assertEqual(self.complete("tavrin-analyze a.wav --"),
                         sorted(n for n in helped if n.startswith("--")))

    def test_values_and_files(self):
        rc, out, _ = run(ENV["TAVRIN_ANALYZE"], "--help")
        notations = sorted(dict(help_options(out))[("--key-notation",)].split("|"))
        cases = [
            ("tavrin-analyze --key-notation ", notations),
            ("tavrin-analyze --key-notation c", ["camelot"]),
            ("tavrin-analyze --key-notation=s", ["standard"]),
            ("tavrin-analyze --json --key-notation st", ["standard"]),
            ("tavrin-analyze --jobs ", []),  # a number: nothing offered
            ("tavrin-analyze -j ", []),
            ("tavrin-analyze so", ["song.mp3"]),
            ("tavrin-analyze --json se", ["set"]),
            ("tavrin-analyze ", sorted(["song.mp3", "set", "-x.wav"])),
            ("tavrin-analyze -- -", ["-x.wav"]),  # after "--" even "-..." is a file
            ("tavrin-analyze --json -- --", []),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), want)


class Metadata(unittest.TestCase):
    """The menu entry and the AppStream data validate, and they point at each other."""

    def test_desktop_entry(self):
        tool = shutil.which("desktop-file-validate")
        self.assertIsNotNone(tool, "desktop-file-validate (desktop-file-utils) is missing")
        rc, out, err = run(tool, os.path.join(ENV["TAVRIN_SOURCE"], "app", "tavrin.desktop"))
        self.assertEqual((rc, out + err), (0, ""))

    def test_appstream(self):
        tool = shutil.which("appstreamcli")
        self.assertIsNotNone(tool, "appstreamcli (appstream) is missing")
        path = os.path.join(ENV["TAVRIN_BUILD"], "packaging", "tavrin.metainfo.xml")
        rc, out, err = run(tool, "validate", "--no-net", "--pedantic", path)
        self.assertEqual(rc, 0, out + err)
        self.assertNotRegex(out, r"(?m)^[EW]:", out)
        with open(path, encoding="utf-8") as f:
            xml = f.read()
        self.assertIn('<launchable type="desktop-id">tavrin.desktop</launchable>', xml)
        self.assertIn("<binary>tavrin</binary>", xml)
        self.assertRegex(xml, r'<release version="%s" date="\d{4}-\d\d-\d\d"/>' % re.escape(ENV["TAVRIN_VERSION"]))
        self.assertIn("<project_license>MIT</project_license>", xml)


class Changelog(unittest.TestCase):
    """The Debian changelog as dpkg reads it: this version first, from the maintainer."""

    def test_parsed_by_dpkg(self):
        path = os.path.join(ENV["TAVRIN_BUILD"], "packaging", "changelog")
        rc, out, err = run("dpkg-parsechangelog", "-l", path)
        self.assertEqual(rc, 0, err)
        fields = dict(re.findall(r"(?m)^(\w[\w-]*): (.*)$", out))
        self.assertEqual(fields.get("Source"), "tavrin")
        self.assertEqual(fields.get("Version"), ENV["TAVRIN_VERSION"])
        self.assertEqual(fields.get("Maintainer"), ENV["TAVRIN_MAINTAINER"])
        self.assertNotIn("warning", err)
        with open(path, encoding="utf-8") as f:
            long = [l for l in f.read().splitlines() if len(l) > 80 and not l.startswith(" -- ")]
        self.assertEqual(long, [])


class Copyright(unittest.TestCase):
    """The copyright file is in Debian's machine-readable form and holds LICENSE word for word."""

    def test_license_text(self):
        with open(os.path.join(ENV["TAVRIN_BUILD"], "packaging", "copyright"), encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        paragraphs = text.split("\n\n")
        files = [p for p in paragraphs if p.startswith("Files: *\n")]
        self.assertEqual(len(files), 1, text)
        self.assertIn("\nCopyright: 2026 The Tavrin developers\n", files[0] + "\n")
        licence = [p for p in paragraphs if p.startswith("License: Expat\n")]
        self.assertEqual(len(licence), 1, text)
        body = [l[1:] if l != " ." else "" for l in licence[0].rstrip("\n").split("\n")[1:]]
        with open(os.path.join(ENV["TAVRIN_SOURCE"], "LICENSE"), encoding="utf-8") as f:
            self.assertEqual("\n".join(body), f.read().rstrip("\n"))
        for library in ("FFmpeg", "libFLAC", "TagLib", "Cairo", "Pango", "libpulse", "MinGW-w64"):
            self.assertIn(library, paragraphs[0])


if __name__ == "__main__":
    unittest.main()
