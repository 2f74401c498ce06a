"""We write, real readers read: `marlitune-cli apply`, then mutagen, ffmpeg
and the exact ID3v1 bytes judge the result."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

import mutagen_show  # noqa: E402
from mutagen.id3 import Encoding  # noqa: E402

from cli_support import (CliTestCase, audio_of, empty_tag, frame,  # noqa: E402
                         id3v1_block, id3v2_size, read_bytes, run_cli, show,
                         text_body, v23_frames_end, v24_tag_with_footer,
                         write_bytes)

TITLE = "Tïtle 🎵"                 # outside the BMP: a UTF-16 surrogate pair
ARTIST = "Ärtist 日本"
ALBUM = "A long album name that is cut at thirty"  # 39 characters
YEAR = "2024"
COMMENT = "Comment ü"
TRACK = "7"

APPLY_ARGS = ["--title", TITLE, "--artist", ARTIST, "--album", ALBUM,
              "--year", YEAR, "--genre", "rock", "--comment", COMMENT,
              "--track", TRACK]

# The ID3v1.1 block that these values give: "?" for each character outside
# ISO-8859-1, the album cut at 30 bytes, track byte 7, genre 17 (Rock).
GOLDEN_V1 = id3v1_block(title="Tïtle ?", artist="Ärtist ??", album=ALBUM,
                        year=YEAR, comment=COMMENT, track=7, genre=17)


class ApplyInteropTest(CliTestCase):

    def footer_tagged(self):
        """plain.mp3 behind a hand-built ID3v2.4 tag with a footer, whose big
        TXXX frame leaves room for the new tag in place."""
        path = self.fixture("plain.mp3", "footer-v24.mp3")
        frames = (frame("TIT2", text_body("Old title", 3), version=4)
                  + frame("TXXX", text_body("big", 0) + b"x" * 600, version=4))
        write_bytes(path, v24_tag_with_footer(frames) + read_bytes(path))
        return path

    def test_mutagen_reads_what_apply_writes(self):
        cases = [  # (name, in place: file size unchanged)
            ("plain.mp3", False),        # no tag at all
            ("small-v23.mp3", False),    # old tag too small: must grow
            ("padded-v24.mp3", True),    # big padded tag and an ID3v1 block
            ("v1-only.mp3", False),      # old ID3v1 block is overwritten
            ("footer-v24", True),        # the footer counts as tag space
        ]
        for name, in_place in cases:
            with self.subTest(name):
                path = self.footer_tagged() if name == "footer-v24" else self.fixture(name)
                before = read_bytes(path)

                code, out, err = run_cli("apply", *APPLY_ARGS, path)
                self.assertEqual((code, err), (0, ""))
                # The summary first; notes of what the new tags dropped follow.
                self.assertTrue(out.startswith("Wrote ID3v1 and ID3v2 to 1 of 1 file; run "), out)
                after = read_bytes(path)

                tag_size = id3v2_size(after)
                self.assertEqual(after[:6], b"ID3\x03\x00\x00")
                # Nothing of the old tag survives, not even in the padding.
                self.assertEqual(after[v23_frames_end(after):tag_size].strip(b"\0"), b"")
                self.assertEqual(after[-128:], GOLDEN_V1)
                self.assertEqual(after[tag_size:-128], audio_of(before),
                                 "the audio bytes changed")
                if in_place:
                    had_v1 = before[-128:-125] == b"TAG"
                    self.assertEqual(len(after), len(before) + (0 if had_v1 else 128))
                    self.assertEqual(tag_size, id3v2_size(before))
                else:
                    self.assertGreater(tag_size, id3v2_size(before))

                stored = mutagen_show.raw(path)
                self.assertEqual(stored["version"], [2, 3, 0])
                self.assertEqual(stored["unknown"], 0)
                frames = {f["id"]: f for f in stored["frames"]}
                self.assertEqual(sorted(f["id"] for f in stored["frames"]),
                                 ["COMM", "TALB", "TCON", "TIT2", "TPE1", "TRCK", "TYER"])
                # Non-Latin-1 text goes out as UTF-16 with a BOM, the rest as Latin-1.
                for frame_id, text, encoding in [
                        ("TPE1", ARTIST, Encoding.UTF16), ("TALB", ALBUM, Encoding.LATIN1),
                        ("TIT2", TITLE, Encoding.UTF16), ("TYER", YEAR, Encoding.LATIN1),
                        ("TCON", "(17)Rock", Encoding.LATIN1), ("TRCK", TRACK, Encoding.LATIN1)]:
                    self.assertEqual(frames[frame_id]["text"], [text], frame_id)
                    self.assertEqual(frames[frame_id]["encoding"], encoding, frame_id)
                self.assertEqual(frames["TCON"]["genres"], ["Rock"])
                self.assertEqual((frames["COMM"]["lang"], frames["COMM"]["desc"],
                                  frames["COMM"]["text"]), ("eng", "", [COMMENT]))

                self.assertDecodes(path)

                # Our own reader agrees, and a second run changes nothing.
                [shown] = show(path)
                self.assertEqual(shown["v2"], empty_tag(
                    Artist=ARTIST, Album=ALBUM, Title=TITLE, Year=YEAR, Genre="Rock",
                    Comment=COMMENT, Track=TRACK))
                self.assertEqual(shown["v1"], empty_tag(
                    Artist="Ärtist ??", Album=ALBUM[:30].rstrip(), Title="Tïtle ?", Year=YEAR,
                    Genre="Rock", Comment=COMMENT, Track=TRACK))
                self.assertEqual(run_cli("apply", *APPLY_ARGS, path)[0], 0)
                self.assertEqual(read_bytes(path), after)

    def test_new_tag_is_sized_on_the_padding_grid(self):
        # A five-letter artist alone: 17 bytes of frames give a 2058-byte tag
        # (2048 bytes after the header), whose header mutagen must accept.
        path = self.fixture("plain.mp3")
        before = read_bytes(path)
        self.assertEqual(run_cli("apply", "--no-v1", "--v2-artist", "Abcde", path)[0], 0)
        after = read_bytes(path)
        self.assertEqual(len(after), len(before) + 2058)
        self.assertEqual(after[:10], b"ID3\x03\x00\x00\x00\x00\x10\x00")
        self.assertEqual(after[2058:], before)
        stored = mutagen_show.raw(path)
        self.assertEqual([(f["id"], f["text"]) for f in stored["frames"]], [("TPE1", ["Abcde"])])


if __name__ == "__main__":
    unittest.main()
