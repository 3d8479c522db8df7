#!/usr/bin/python3
"""Reads (or seeds) audio files' tags with mutagen, independently of TagLib.

  tag_dump.py dump FILE    every tag of FILE as sorted JSON lines ("name<TAB>value"),
                           pictures as their type, MIME type and SHA-256; then the
                           ID3v2 version where there is one
  tag_dump.py seed FILE    gives FILE a title, an artist, a comment and a front
                           cover picture in its own format's tags
"""
import hashlib
import sys

import mutagen
from mutagen.asf import ASF
from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, COMM, ID3, TIT2, TPE1
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis

# A 1x1 PNG: any picture will do, as long as it must survive byte for byte.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c63f8cfc0f01f0005000201e2211bc900"
    "00000049454e44ae426082")


def text(v):
    if isinstance(v, bytes) and len(v) <= 64:
        try:
            return v.decode("utf-8")
        except UnicodeDecodeError:
            pass
    if isinstance(v, bytes):
        return "bytes:" + hashlib.sha256(v).hexdigest()
    if hasattr(v, "data") and isinstance(getattr(v, "data"), bytes) and len(v.data) > 64:
        return "data:" + hashlib.sha256(v.data).hexdigest()
    return str(v)


def dump(path):
    f = mutagen.File(path)
    if f is None:
        raise SystemExit("not a file mutagen reads: " + path)
    rows = []
    tags = f.tags
    if tags is not None:
        if isinstance(tags, ID3) or hasattr(tags, "getall"):
            for frame in tags.values():
                key = frame.HashKey
                if frame.FrameID == "APIC":
                    rows.append(f"{key}\t{frame.type} {frame.mime} {hashlib.sha256(frame.data).hexdigest()}")
                else:
                    rows.append(f"{key}\t{frame.pprint()}")
            rows.append(f"id3-version\t{tags.version[0]}.{tags.version[1]}")
        else:
            for key, values in tags.items():
                if not isinstance(values, list):
                    values = [values]
                rows.append(f"{key}\t" + " | ".join(text(v) for v in values))
    for p in getattr(f, "pictures", []) or []:
        rows.append(f"picture\t{p.type} {p.mime} {hashlib.sha256(p.data).hexdigest()}")
    for row in sorted(rows):
        print(row)


def seed(path):
    f = mutagen.File(path)
    if isinstance(f, FLAC):
        f["TITLE"] = "Seed title"
        f["ARTIST"] = "Seed artist"
        f["COMMENT"] = "keep me"
        pic = Picture()
        pic.type = 3
        pic.mime = "image/png"
        pic.data = PNG
        f.add_picture(pic)
    elif isinstance(f, (OggVorbis, OggOpus)):
        f["TITLE"] = "Seed title"
        f["ARTIST"] = "Seed artist"
    elif isinstance(f, MP4):
        f["\xa9nam"] = "Seed title"
        f["\xa9ART"] = "Seed artist"
        f["covr"] = [MP4Cover(PNG, imageformat=MP4Cover.FORMAT_PNG)]
    elif isinstance(f, ASF):
        f["Title"] = "Seed title"
        f["Author"] = "Seed artist"
    else:
        if f.tags is None:
            f.add_tags()
        f.tags.add(TIT2(encoding=3, text="Seed title"))
        f.tags.add(TPE1(encoding=3, text="Seed artist"))
        f.tags.add(COMM(encoding=3, lang="eng", desc="", text="keep me"))
        f.tags.add(APIC(encoding=0, mime="image/png", type=3, desc="cover", data=PNG))
        if path.lower().endswith(".mp3"):
            f.save(v2_version=3)  # the version most files carry; it must stay 2.3
            return
    f.save()


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("dump", "seed"):
        raise SystemExit(__doc__)
    {"dump": dump, "seed": seed}[sys.argv[1]](sys.argv[2])
