#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""CHANGELOG.md, the project's list of released versions, in the forms the build needs.

  changelog.py release CHANGELOG.md VERSION
      checks that the newest entry is VERSION and prints its date and that date's midnight (UTC)
      in seconds since 1970, e.g. "2026-12-17 1797465600"
  changelog.py debian CHANGELOG.md PACKAGE MAINTAINER OUT
      writes the Debian changelog of PACKAGE (every entry, newest first) to OUT
  changelog.py appstream CHANGELOG.md
      prints the <release/> elements of AppStream's <releases>, newest first

An entry is a heading "## VERSION — YYYY-MM-DD" followed by a list of changes, one "- " line each.
"""
import datetime
import email.utils
import re
import sys
import textwrap

HEADING = re.compile(r"^## (\S+) (?:—|-) (\d{4}-\d{2}-\d{2})\s*$")


class ChangelogError(Exception):
    pass


def entries(path):
    """[(version, date, [change, ...]), ...] in the file's order (newest first)."""
    out = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("## "):
                m = HEADING.match(line)
                if not m:
                    raise ChangelogError(f"line {n}: a heading must read '## VERSION — YYYY-MM-DD'")
                try:
                    date = datetime.date.fromisoformat(m.group(2))
                except ValueError as e:
                    raise ChangelogError(f"line {n}: {e}") from None
                out.append((m.group(1), date, []))
            elif line.startswith("- ") and out:
                out[-1][2].append(line[2:].strip())
            elif line.startswith("  ") and line.strip() and out and out[-1][2]:
                out[-1][2][-1] += " " + line.strip()  # a change continued on the next line
    if not out:
        raise ChangelogError("no entry ('## VERSION — YYYY-MM-DD')")
    for version, _, changes in out:
        if not changes:
            raise ChangelogError(f"{version}: no changes listed")
    return out


def epoch(date):
    return int(datetime.datetime(date.year, date.month, date.day, tzinfo=datetime.timezone.utc).timestamp())


def debian(items, package, maintainer):
    """The Debian changelog: each change a "  * " item wrapped at 80 columns."""
    text = []
    for version, date, changes in items:
        text.append(f"{package} ({version}) unstable; urgency=medium\n\n")
        for c in changes:
            text.append(textwrap.fill(c, width=79, initial_indent="  * ", subsequent_indent="    ",
                                      break_on_hyphens=False) + "\n")
        stamp = email.utils.format_datetime(
            datetime.datetime(date.year, date.month, date.day, tzinfo=datetime.timezone.utc))
        text.append(f"\n -- {maintainer}  {stamp}\n\n")
    return "".join(text).rstrip("\n") + "\n"


def appstream(items):
    return "\n".join(f'    <release version="{v}" date="{d.isoformat()}"/>' for v, d, _ in items)


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "release":
            items = entries(argv[2])
            version, date, _ = items[0]
            if version != argv[3]:
                raise ChangelogError(f"the newest entry is {version}, but the project's version is {argv[3]}")
            print(date.isoformat(), epoch(date))
        elif len(argv) == 6 and argv[1] == "debian":
            text = debian(entries(argv[2]), argv[3], argv[4])
            with open(argv[5], "w", encoding="utf-8") as f:
                f.write(text)
        elif len(argv) == 3 and argv[1] == "appstream":
            print(appstream(entries(argv[2])))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (ChangelogError, OSError) as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
