"""Real writers write, we read: tags made by mutagen, and tags built byte by
byte where mutagen cannot write them, read back with `marlitune-cli show`."""

import json
import os
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

import mutagen_show  # noqa: E402
from mutagen.id3 import (COMM, ID3, TALB, TCOM, TCON, TCOP, TDRC, TENC,  # noqa: E402
                         TIT2, TOPE, TPE1, TRCK, WXXX)

from cli_support import (CLI, RUN_TIMEOUT, CliTestCase, empty_tag, frame, id3v1_block,  # noqa: E402
                         read_bytes, run_cli, show, syncsafe, text_body,
                         v24_tag_with_footer, write_bytes)

LATIN1_TEXT = {"artist": "Ärtist", "title": "Tïtle", "comment": "Cömment"}
UNICODE_TEXT = {"artist": "Ärtist 日本", "title": "Tïtle 🎵", "comment": "Комментарий"}


def unsynchronise(data):
    """ID3v2 unsynchronisation: a 00 after every FF that precedes 00, a byte
    of E0 or more, or the end."""
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)


class ShowInteropTest(CliTestCase):

    def test_reads_tags_written_by_mutagen(self):
        cases = [  # (ID3v2 version, text encoding)
            (3, 0), (3, 1),
            (4, 0), (4, 1), (4, 2), (4, 3),
        ]
        for version, encoding in cases:
            with self.subTest(version=version, encoding=encoding):
                text = LATIN1_TEXT if encoding == 0 else UNICODE_TEXT
                path = self.fixture("plain.mp3")
                tags = ID3()
                for f in [TPE1(encoding=encoding, text=text["artist"]),
                          TALB(encoding=encoding, text="Album"),
                          TIT2(encoding=encoding, text=text["title"]),
                          TDRC(encoding=encoding, text="2024-05-06"),
                          TCON(encoding=encoding, text="(17)"),
                          COMM(encoding=encoding, lang="deu", desc="Beschreibung",
                               text=text["comment"]),
                          TRCK(encoding=encoding, text="3/12"),
                          TENC(encoding=encoding, text="Encoder"),
                          WXXX(encoding=encoding, desc="home", url="http://example.org/x"),
                          TCOP(encoding=encoding, text="2024 Someone"),
                          TCOM(encoding=encoding, text=["First", "Second"]),
                          TOPE(encoding=encoding, text="Original")]:
                    tags.add(f)
                tags.save(path, v2_version=version)
                self.assertEqual(read_bytes(path)[3], version)

                [shown] = show(path)
                self.assertEqual(shown["path"], path)
                self.assertIsNone(shown["v1"])
                self.assertEqual(shown["v2"], empty_tag(
                    Artist=text["artist"], Album="Album", Title=text["title"],
                    Year="2024", Genre="Rock", Comment=text["comment"], Track="3/12",
                    EncodedBy="Encoder", URL="http://example.org/x",
                    Copyright="2024 Someone",
                    # 2.3 has no lists, mutagen joins them with "/"; of a 2.4
                    # list only the first value is read.
                    Composer="First/Second" if version == 3 else "First",
                    OriginalArtist="Original"))

    def hand_built_cases(self):
        """(name, file bytes, expected v2 values) for tags mutagen cannot write."""
        plain = read_bytes(self.fixture("plain.mp3"))

        # ID3v2.3 with whole-tag unsynchronisation: FF FF E0 in a Latin-1
        # title, and the BOM FF FE of a UTF-16 artist, both get a 00 inserted.
        frames = (frame("TIT2", text_body("ÿÿàÿ", 0))
                  + frame("TPE1", text_body("Ärtist 日本", 1))
                  + frame("COMM", b"\x00eng" + b"d\x00" + "ÿ comment".encode("latin-1") + b"\x00"))
        body = unsynchronise(frames + bytes(16))
        self.assertGreater(len(body), len(frames) + 16)
        unsync23 = b"ID3\x03\x00\x80" + syncsafe(len(body)) + body
        expected23 = {"Title": "ÿÿàÿ", "Artist": "Ärtist 日本", "Comment": "ÿ comment"}

        # ID3v2.4 with an extended header (CRC flag and data), a footer, a
        # frame over 127 bytes (its sync-safe size differs from the plain
        # one), and a frame with its own unsynchronisation and a data-length
        # indicator.
        long_comment = "c" * 200
        raw_album = text_body("ÿà Album", 0)
        frames = (frame("TIT2", text_body("Tïtle 🎵", 3), version=4)
                  + frame("COMM", b"\x03eng" + b"\x00" + long_comment.encode() + b"\x00", version=4)
                  + frame("TALB", syncsafe(len(raw_album)) + unsynchronise(raw_album),
                          version=4, flags=0x03)
                  + frame("TDRC", text_body("2024-05-06", 3), version=4)
                  + frame("TCON", text_body("(17)", 3), version=4))
        crc = zlib.crc32(frames)
        extended = (syncsafe(12) + b"\x01\x20" + b"\x05"
                    + bytes((crc >> shift) & 0x7F for shift in (28, 21, 14, 7, 0)))
        tag24 = v24_tag_with_footer(frames, extended_header=extended)
        expected24 = {"Title": "Tïtle 🎵", "Comment": long_comment, "Album": "ÿà Album",
                      "Year": "2024", "Genre": "Rock"}

        old_v1 = id3v1_block(title="v1 title")
        return [
            ("unsync-v23", unsync23 + plain, expected23, True),
            ("ext-header-footer-v24", tag24 + plain, expected24, True),
            # No tag at the start: found through its footer, before the ID3v1 block.
            ("appended-v24", plain + tag24 + old_v1, expected24, False),
        ]

    def test_reads_hand_built_tags(self):
        for name, data, expected, at_start in self.hand_built_cases():
            with self.subTest(name):
                path = os.path.join(self.tmp, name + ".mp3")
                write_bytes(path, data)
                if at_start:
                    # mutagen, as the oracle, confirms the bytes are well formed.
                    values = mutagen_show.read(path)["v2"]
                    for field in ("Title", "Artist", "Album"):
                        if field in expected:
                            self.assertEqual(values[field.lower()], expected[field])
                    self.assertEqual(values["comment"], expected["Comment"])
                [shown] = show(path)
                self.assertEqual(shown["v2"], empty_tag(**expected))

    def test_output_is_valid_json_with_control_characters_escaped(self):
        title = 'a\x01b"c\\d\te\x7f/'
        path = self.fixture("plain.mp3", 'qu"ote \\ ü\n.mp3')
        tags = ID3()
        tags.add(TIT2(encoding=0, text=title))
        tags.add(TPE1(encoding=0, text="x\ny"))
        tags.save(path, v2_version=3)
        odd_name = os.path.join(self.tmp.encode(), b"bad\xff.mp3")
        write_bytes(odd_name, read_bytes(path))

        code, out, err = run_cli("show", path)
        self.assertEqual((code, err), (0, ""))
        line = out.rstrip("\n")
        self.assertEqual(out, line + "\n")
        self.assertFalse([c for c in line if ord(c) < 0x20 or ord(c) == 0x7F], line)
        shown = json.loads(line)
        self.assertEqual(shown["path"], path)
        self.assertEqual(shown["v2"]["Title"], title)
        # A line feed in a tag reads as CR LF.
        self.assertEqual(shown["v2"]["Artist"], "x\r\ny")

        # A file name that is not UTF-8 still gives valid UTF-8 JSON.
        proc = subprocess.run([CLI, "show", odd_name], capture_output=True,
                              timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        odd = json.loads(proc.stdout.decode("utf-8"))
        self.assertEqual(odd["v2"]["Title"], title)


if __name__ == "__main__":
    unittest.main()
