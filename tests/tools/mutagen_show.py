#!/usr/bin/python3
"""mutagen_show FILE...: what mutagen (Debian's python3-mutagen) reads from
each file, one JSON line per file, in the shape of taglib_show's lines:

    {"path": ..., "v2": {"version": "2.3", "title": ..., "artist": ...,
     "album": ..., "year": ..., "track": ..., "genre": ..., "comment": ...,
     "tcon": [...], "comments": [{"lang": ..., "desc": ..., "text": ...}]} | null,
     "v1": {"title": ..., ..., "genre": ...} | null}

and "error" (v2 null) when mutagen refuses the ID3v2 tag. With --raw, the
ID3v2 tag as stored instead (see raw()). Python tests
import read(); C++ tests and tests/tools/oracle-table run it as a program
under /usr/bin/python3. Exit status 1: a file could not be read (its line
holds only "path" and "error"); 77: mutagen is not installed.

The values are mutagen's own reading (ID3 with translate=True, so 2.2 and
2.3 frames come out as 2.4 ones), with two choices where mutagen has no
single value: "genre" joins TCON.genres with " / ", and "comment" is the
first COMM frame with an empty description, else the first COMM frame (what
TagLib's ID3v2::Tag::comment() returns). "year" is the TDRC timestamp's
year, "track" the TRCK text as it stands, "tcon" the genre frame's text
before mutagen interprets it.
"""

import json
import os
import sys

try:
    from mutagen import MutagenError
    from mutagen.id3 import ID3, ID3NoHeaderError, ParseID3v1
except ImportError:
    sys.exit(77)

FIELDS = ("title", "artist", "album", "year", "track", "genre", "comment")
FRAME_OF = {"title": "TIT2", "artist": "TPE1", "album": "TALB", "track": "TRCK"}


def _first_text(frame):
    return str(frame.text[0]) if frame is not None and frame.text else ""


def _year(tags):
    stamp = tags["TDRC"].text[0] if "TDRC" in tags and tags["TDRC"].text else None
    if stamp is None:
        return ""
    return str(stamp.year) if stamp.year else str(stamp)


def _comment(comments):
    chosen = next((c for c in comments if c.desc == ""), comments[0] if comments else None)
    return _first_text(chosen)


def _values(tags):
    """The seven common fields of a mutagen tag (2.4 frame names)."""
    values = {field: _first_text(tags.get(frame_id)) for field, frame_id in FRAME_OF.items()}
    values["year"] = _year(tags)
    values["genre"] = " / ".join(tags["TCON"].genres) if "TCON" in tags else ""
    values["comment"] = _comment(tags.getall("COMM"))
    return {field: values[field] for field in FIELDS}


def read_v2(path):
    """The ID3v2 values of `path`, or None when it has no ID3v2 tag. Raises
    MutagenError when mutagen refuses the tag."""
    try:
        tags = ID3(path, load_v1=False)
    except ID3NoHeaderError:
        return None
    raw = ID3(path, load_v1=False, translate=False)
    values = {"version": "2.%d" % tags.version[1]}
    values.update(_values(tags))
    values["tcon"] = [str(t) for f in raw.getall("TCON") + raw.getall("TCO") for t in f.text]
    values["comments"] = [{"lang": c.lang, "desc": c.desc, "text": _first_text(c)}
                          for c in tags.getall("COMM")]
    return values


def read_v1(path):
    """The ID3v1 values of `path` as mutagen parses the last 128 bytes, or None."""
    with open(path, "rb") as f:
        f.seek(0, 2)
        if f.tell() < 128:
            return None
        f.seek(-128, 2)
        frames = ParseID3v1(f.read(128))
    if frames is None:
        return None
    tags = ID3()
    for frame in frames.values():
        tags.add(frame)
    return _values(tags)


def read(path):
    """The object that `mutagen_show path` prints. Raises OSError when the
    file cannot be read."""
    v1 = read_v1(path)
    try:
        return {"path": path, "v2": read_v2(path), "v1": v1}
    except MutagenError as e:
        return {"path": path, "v2": None, "v1": v1, "error": str(e) or type(e).__name__}


def _frame(frame):
    """One stored frame: its ID, encoding and whatever of text, language,
    description, URL and genres it has."""
    out = {"id": frame.FrameID}
    for key in ("encoding", "lang", "desc", "url"):
        if hasattr(frame, key):
            value = getattr(frame, key)
            out[key] = int(value) if key == "encoding" else str(value)
    if hasattr(frame, "text"):
        out["text"] = [str(t) for t in frame.text]
    if frame.FrameID in ("TCON", "TCO"):
        out["genres"] = list(frame.genres)
    return out


def raw(path):
    """The ID3v2 tag of `path` as stored, without mutagen's translation to
    2.4 frames: {"path", "version": [2, 3, 0], "size": bytes of the whole tag,
    "unknown": frames mutagen could not parse, "frames": [_frame, ...]}, or
    with "v2": None when there is none."""
    try:
        tags = ID3(path, load_v1=False, translate=False)
    except ID3NoHeaderError:
        return {"path": path, "v2": None}
    return {"path": path, "version": list(tags.version), "size": tags.size,
            "unknown": len(tags.unknown_frames),
            "frames": [_frame(f) for f in tags.values()]}


def main(args):
    status = 0
    reader = read
    if args and args[0] == "--raw":
        reader, args = raw, args[1:]
    for path in args:
        try:
            shown = reader(path)
        except (OSError, MutagenError) as e:
            shown, status = {"path": path, "error": str(e) or type(e).__name__}, 1
        # A name that is no UTF-8 arrives with its bytes escaped; the line
        # shows it with replacement characters, so it stays valid UTF-8.
        shown["path"] = os.fsencode(path).decode("utf-8", "replace")
        print(json.dumps(shown, ensure_ascii=False), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
