"""What other readers read, we read: `marlitune-cli show` against mutagen on
tags whose headers lie and on the comment and genre forms other taggers
write (tests/fixtures/lying, its README says what each file holds), and on
files written by the taggers themselves. Where a rule of ours differs from
mutagen, the tables below name the case and the rule."""

import glob
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

import mutagen_show  # noqa: E402
from mutagen.id3 import COMM, ID3, TIT2  # noqa: E402

from cli_support import FIXTURES, RUN_TIMEOUT, CliTestCase, run_cli, show  # noqa: E402

# mutagen_show's fields and ours.
FIELDS = {"title": "Title", "artist": "Artist", "album": "Album", "year": "Year",
          "track": "Track", "genre": "Genre", "comment": "Comment"}

# The values of the frames most fixtures hold (make-lying-fixtures).
STANDARD = {"Title": "Title", "Artist": "Artist", "Album": "Album", "Year": "2004",
            "Track": "7", "Genre": "Rock", "Comment": "Comment"}

NOT_DECOMPRESSED = ("compressed frames are not decompressed: a frame we cannot read gives "
                    "the empty value; mutagen decompresses")
SPELLING = "our genre list spells 147 SynthPop; mutagen's Synthpop"
NOT_LISTED = "a number that names no genre of the list stays as it is; mutagen says Unknown"

# Fixture: ({field: our value}, why we differ from mutagen there).
DIFFERENCES = {
    "v23-footer-flag.mp3": (
        STANDARD, "mutagen refuses the tag (invalid flags 0x10); footers are ID3v2.4's only, "
        "the flag in a 2.3 header is ignored, as TagLib reads it"),
    "v23-ext-header-v24-style.mp3": (
        STANDARD, "mutagen skips the 2.3 extended header's 4 + 6 bytes, into the first frame, "
        "and reads no frame; we read the frames from where the 2.4 layout ends, as TagLib"),
    "v23-compressed-encrypted.mp3": ({"Album": ""}, NOT_DECOMPRESSED),
    "v24-compressed-encrypted.mp3": ({"Album": ""}, NOT_DECOMPRESSED),
    "v24-compressed-no-dli.mp3": ({"Album": ""}, NOT_DECOMPRESSED),
    "v23-genre-147.mp3": ({"Genre": "SynthPop"}, SPELLING),
    "v24-genre-147.mp3": ({"Genre": "SynthPop"}, SPELLING),
    "v23-genre-200.mp3": ({"Genre": "200"}, NOT_LISTED),
    "v24-genre-200.mp3": ({"Genre": "200"}, NOT_LISTED),
}

# Genre texts as typed into other taggers, and what we show for them,
# however the tagger stored them ("17", "(17)", "Rock"; "RX" or "(RX)").
GENRES = {"17": "Rock", "0": "Blues", "RX": "Remix", "CR": "Cover",
          "(Experimental)": "(Experimental)", "Rock": "Rock"}

USER_COMMENT = "User comment"
ITUNNORM = " 00000A2B 00000B3C 00003E21 00004F12 0001A3C0 0001A3C0"

# Each tagger's command for a genre, and for the user's comment followed by a
# machine comment with a description (None: it has no way to write one).
TAGGERS = {
    "mid3v2": {"genre": lambda g: [["mid3v2", "-e", "--genre", g]],
               "comments": [["mid3v2", "-c", ":" + USER_COMMENT + ":eng",
                             "-c", "iTunNORM:" + ITUNNORM + ":eng"]]},
    "eyeD3": {"genre": lambda g: [["eyeD3", "-Q", "--no-color", "--genre", g]],
              "comments": [["eyeD3", "-Q", "--no-color", "--add-comment", USER_COMMENT,
                            "--add-comment", ITUNNORM + ":iTunNORM"]]},
    "id3v2": {"genre": lambda g: [["id3v2", "--genre", g]],
              "comments": [["id3v2", "--comment", ":" + USER_COMMENT + ":eng"],
                           ["id3v2", "--comment", "iTunNORM:" + ITUNNORM + ":eng"]]},
    "kid3-cli": {"genre": lambda g: [["kid3-cli", "-c", f'set genre "{g}"']],
                 "comments": None},
}


def mutagen_values(path):
    v2 = mutagen_show.read(path)["v2"]
    return {ours: v2[theirs] for theirs, ours in FIELDS.items()}


def our_values(path):
    [shown] = show(path)
    return {field: shown["v2"][field] for field in FIELDS.values()}


class LyingTagsTest(CliTestCase):

    def test_we_read_what_mutagen_reads_but_where_our_rules_differ(self):
        paths = sorted(glob.glob(os.path.join(FIXTURES, "lying", "*.mp3")))
        names = {os.path.basename(p) for p in paths}
        self.assertGreater(len(names), 30)
        self.assertLessEqual(set(DIFFERENCES), names, "a difference names no fixture")
        for path in paths:
            name = os.path.basename(path)
            with self.subTest(name):
                ours = our_values(path)
                expected, _ = DIFFERENCES.get(name, ({}, ""))
                if expected is not STANDARD:
                    expected = dict(mutagen_values(path), **expected)
                self.assertEqual(ours, expected)

    def test_differences_are_real(self):
        """Each difference of the table is one: mutagen reads something else
        there (or refuses the tag)."""
        for name, (ours, why) in DIFFERENCES.items():
            with self.subTest(name):
                shown = mutagen_show.read(os.path.join(FIXTURES, "lying", name))
                if "error" in shown:
                    self.assertIn("refuses", why)
                    continue
                theirs = mutagen_values(os.path.join(FIXTURES, "lying", name))
                self.assertTrue(any(theirs[f] != v for f, v in ours.items()), why)


class OtherTaggersTest(CliTestCase):

    def tagged(self, tagger, commands, name):
        """A copy of plain.mp3 after `commands` of `tagger`; None when the
        tagger is not installed."""
        if not shutil.which(commands[0][0]):
            return None
        path = self.fixture("plain.mp3", f"{tagger}-{name}.mp3")
        for command in commands:
            proc = subprocess.run(command + [path], capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
            self.assertEqual(proc.returncode, 0, proc.stderr)
        return path

    def test_genres_written_by_other_taggers(self):
        written = 0
        for tagger, commands in TAGGERS.items():
            for n, (typed, ours) in enumerate(GENRES.items()):
                with self.subTest(tagger=tagger, genre=typed):
                    path = self.tagged(tagger, commands["genre"](typed), f"genre-{n}")
                    if path is None:
                        self.skipTest(f"{tagger} is not installed")
                    [shown] = show(path)
                    self.assertEqual(shown["v2"]["Genre"], ours)
                    written += 1
        # mid3v2 comes with mutagen: at least its files were read.
        self.assertGreaterEqual(written, len(GENRES))

    def test_machine_comments_written_by_other_taggers(self):
        written = 0
        for tagger, commands in TAGGERS.items():
            if commands["comments"] is None:
                continue
            with self.subTest(tagger=tagger):
                path = self.tagged(tagger, commands["comments"], "comments")
                if path is None:
                    self.skipTest(f"{tagger} is not installed")
                comments = mutagen_show.read(path)["v2"]["comments"]
                self.assertIn({"lang": "eng", "desc": "iTunNORM", "text": ITUNNORM}, comments)
                [shown] = show(path)
                self.assertEqual(shown["v2"]["Comment"], USER_COMMENT)
                written += 1
        self.assertGreaterEqual(written, 1)

    def test_mutagen_comments_in_either_order(self):
        for version in (3, 4):
            for user_first in (True, False):
                with self.subTest(version=version, user_first=user_first):
                    path = self.fixture("plain.mp3")
                    tags = ID3()
                    tags.add(TIT2(encoding=3, text="Title"))
                    frames = [COMM(encoding=1, lang="eng", desc="", text=USER_COMMENT),
                              COMM(encoding=1, lang="eng", desc="iTunNORM", text=ITUNNORM),
                              COMM(encoding=1, lang="eng", desc="iTunSMPB", text=ITUNNORM)]
                    for frame in frames if user_first else reversed(frames):
                        tags.add(frame)
                    tags.save(path, v2_version=version)
                    [shown] = show(path)
                    self.assertEqual(shown["v2"]["Comment"], USER_COMMENT)

    def test_our_genres_read_by_mutagen(self):
        # (typed, TCON text written, mutagen's genre, ours). A custom genre
        # that begins with "(" carries the ID3v2.3 escape "(("; a genre of
        # the list given by its number is written as its name is.
        cases = [("(Experimental)", "((Experimental)", "(Experimental)", "(Experimental)"),
                 ("Rock", "(17)Rock", "Rock", "Rock"),
                 ("17", "(17)Rock", "Rock", "Rock"),
                 ("(17)", "(17)Rock", "Rock", "Rock"),
                 ("Jazz (live)", "Jazz (live)", "Jazz (live)", "Jazz (live)")]
        for typed, stored, theirs, ours in cases:
            with self.subTest(typed):
                path = self.fixture("plain.mp3")
                code, _, err = run_cli("apply", "--genre", typed, path)
                self.assertEqual(code, 0, err)
                stored_frames = mutagen_show.raw(path)["frames"]
                self.assertEqual([f["text"] for f in stored_frames if f["id"] == "TCON"],
                                 [[stored]])
                self.assertEqual(mutagen_show.read(path)["v2"]["genre"], theirs)
                [shown] = show(path)
                self.assertEqual(shown["v2"]["Genre"], ours)

if __name__ == "__main__":
    unittest.main()
