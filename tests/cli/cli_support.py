"""Shared helpers of the marlitune-cli tests: running the tool, fixtures in
temporary folders, and the byte layout of ID3 tags as the tests see it."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

CLI = os.environ.get("MARLITUNE_CLI", "")
FIXTURES = os.environ.get(
    "MARLITUNE_FIXTURES",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

# The members of a tag object that `show` prints, in its order: its output,
# written out as the tests expect it.
FIELDS = ("Artist", "Album", "Title", "Year", "Genre", "Comment", "Track",
          "EncodedBy", "URL", "Copyright", "Composer", "OriginalArtist")

# Only a guard against a hang: a run that blocks fails instead of stalling CTest.
RUN_TIMEOUT = 60


def run_cli(*args):
    """Runs marlitune-cli; returns (exit code, stdout, stderr) as text."""
    proc = subprocess.run([CLI, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=RUN_TIMEOUT)
    return (proc.returncode, proc.stdout.decode("utf-8"),
            proc.stderr.decode("utf-8"))


def show(*paths):
    """The parsed JSON objects that `show` prints, one per path."""
    code, out, err = run_cli("show", *paths)
    if code != 0:
        raise AssertionError(f"show exited {code}: {err}")
    return [json.loads(line) for line in out.splitlines()]


def empty_tag(**values):
    """A `show` tag object: the twelve fields, all empty except `values`."""
    tag = dict.fromkeys(FIELDS, "")
    tag.update(values)
    return tag


def id3v2_size(data):
    """Bytes taken by the ID3v2 tag at the start of `data` (footer included)."""
    if data[:3] != b"ID3":
        return 0
    size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
    footer = 10 if data[3] == 4 and data[5] & 0x10 else 0
    return 10 + size + footer


def audio_of(data):
    """The bytes between the leading ID3v2 tag and a trailing ID3v1 block."""
    end = len(data) - 128 if len(data) >= 128 and data[-128:-125] == b"TAG" else len(data)
    return data[id3v2_size(data):end]


def id3v1_block(title="", artist="", album="", year="", comment="", track=0,
                genre=255):
    """The ID3v1.1 block we expect: ISO-8859-1 with "?" for any other
    character, fields cut at their width and filled with zero bytes."""
    def field(text, width):
        return text.encode("latin-1", "replace")[:width].ljust(width, b"\0")
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30)
            + field(year, 4) + field(comment, 28) + bytes([0, track, genre]))


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


class CliTestCase(unittest.TestCase):
    """Gives each test a temporary folder and copies of the fixtures."""

    @classmethod
    def setUpClass(cls):
        if not CLI or not os.access(CLI, os.X_OK):
            raise AssertionError("MARLITUNE_CLI must name the built marlitune-cli")

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="marlitune-cli-test-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        # Each test's runs keep their journals and lock to themselves, away
        # from the user's own and from tests running beside it.
        self.state = os.path.join(self.tmp, "state")
        saved = os.environ.get("XDG_STATE_HOME")
        os.environ["XDG_STATE_HOME"] = self.state
        self.addCleanup(lambda: os.environ.__setitem__("XDG_STATE_HOME", saved) if saved
                        is not None else os.environ.pop("XDG_STATE_HOME", None))

    def fixture(self, name, as_name=None, folder=None):
        """A fresh copy of fixture `name` in the temporary folder."""
        target_dir = os.path.join(self.tmp, folder) if folder else self.tmp
        os.makedirs(target_dir, exist_ok=True)
        target = os.path.join(target_dir, as_name or name)
        shutil.copyfile(os.path.join(FIXTURES, name), target)
        return target

    def assertDecodes(self, path):
        """ffmpeg decodes the whole file without reporting an error."""
        ffmpeg = shutil.which("ffmpeg")
        self.assertIsNotNone(ffmpeg, "ffmpeg (Debian package ffmpeg) is needed")
        proc = subprocess.run([ffmpeg, "-nostdin", "-v", "error", "-i", path,
                               "-f", "null", "-"],
                              capture_output=True, timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, b"")


def frame(frame_id, body, version=3, flags=0):
    """One ID3v2.3 or 2.4 frame: the size is plain in 2.3, sync-safe in 2.4."""
    size = syncsafe(len(body)) if version == 4 else len(body).to_bytes(4, "big")
    return frame_id.encode("ascii") + size + bytes([0, flags]) + body


def text_body(text, encoding=0):
    """A text frame body in one of the four ID3v2 encodings, terminated."""
    codec, nul = {0: ("latin-1", b"\0"), 1: ("utf-16", b"\0\0"),
                  2: ("utf-16-be", b"\0\0"), 3: ("utf-8", b"\0")}[encoding]
    return bytes([encoding]) + text.encode(codec) + nul


def v24_tag_with_footer(frames, padding=0, extended_header=b""):
    """An ID3v2.4 tag with a footer, and an extended header when given."""
    body = extended_header + frames + bytes(padding)
    flags = 0x10 | (0x40 if extended_header else 0)
    return (b"ID3\x04\x00" + bytes([flags]) + syncsafe(len(body)) + body
            + b"3DI\x04\x00" + bytes([flags]) + syncsafe(len(body)))


def v23_frames_end(data):
    """Offset just past the last frame of the ID3v2.3 tag at the start of
    `data` (plain frame sizes, no extended header): where padding begins."""
    end, pos = id3v2_size(data), 10
    while pos + 10 <= end and re.fullmatch(rb"[A-Z0-9]{4}", data[pos:pos + 4]):
        size = 10 + int.from_bytes(data[pos + 4:pos + 8], "big")
        if pos + size > end:
            break
        pos += size
    return pos
