"""What `apply` writes and what it tells: files that are not MP3 audio are
named and left alone, and the dry run and the summary say what the new tags
drop and what ID3v1 cannot hold."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import CliTestCase, read_bytes, run_cli, show, write_bytes  # noqa: E402


class NotMp3Test(CliTestCase):

    def test_a_picture_named_mp3_and_one_given_by_hand_are_named_and_left_alone(self):
        cover = self.fixture("other/cover.jpg", "cover.mp3")
        jpg = self.fixture("other/cover.jpg", "cover.jpg")
        song = self.fixture("plain.mp3")
        before = read_bytes(cover)
        reason = "not an MP3 file but a JPEG image"

        code, out, err = run_cli("apply", "--dry-run", "--title", "T", cover, jpg, song)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines()[:3], [f"{cover}: would not be written ({reason})",
                                                f"{jpg}: would not be written ({reason})",
                                                f"{song}: ID3v1 and ID3v2"])
        self.assertIn("Dry run: would write ID3v1 and ID3v2 to 1 of 3 files; "
                      "nothing was changed.", out.splitlines())

        code, out, err = run_cli("apply", "--title", "T", cover, jpg, song)
        self.assertEqual(code, 1)
        self.assertEqual(err, f"marlitune-cli: {cover}: {reason}\n"
                              f"marlitune-cli: {jpg}: {reason}\n")
        self.assertTrue(out.startswith("Wrote ID3v1 and ID3v2 to 1 of 3 files; "
                                       "2 could not be written; run 1."), out)
        self.assertEqual((read_bytes(cover), read_bytes(jpg)), (before, before))
        self.assertEqual(show(song)[0]["v2"]["Title"], "T")
        # Only the MP3 file was recorded: the undo puts back one file.
        code, out, err = run_cli("undo")
        self.assertEqual((code, err), (0, ""))
        self.assertIn("1 of 1 file", out)

    def test_flac_behind_an_id3_tag_and_adts_aac_are_refused_and_mpeg_is_written(self):
        flac = os.path.join(self.tmp, "tagged-flac.mp3")
        tagged = read_bytes(os.path.join(os.environ["MARLITUNE_FIXTURES"], "small-v23.mp3"))
        tag_size = 10 + (tagged[6] << 21 | tagged[7] << 14 | tagged[8] << 7 | tagged[9])
        write_bytes(flac, tagged[:tag_size] + read_bytes(
            os.path.join(os.environ["MARLITUNE_FIXTURES"], "other/tone.flac")))
        aac = self.fixture("other/tone.aac", "aac.mp3")
        mpeg = self.fixture("small-v23.mp3")
        before = {path: read_bytes(path) for path in (flac, aac)}
        code, out, err = run_cli("apply", "--no-v1", "--title", "T", flac, aac, mpeg)
        self.assertEqual(code, 1)
        self.assertEqual(err.splitlines(), [
            f"marlitune-cli: {flac}: not an MP3 file but FLAC audio",
            f"marlitune-cli: {aac}: not an MP3 file but ADTS AAC audio"])
        self.assertEqual({path: read_bytes(path) for path in before}, before)
        self.assertEqual(show(mpeg)[0]["v2"]["Title"], "T")


class NotesTest(CliTestCase):

    def test_the_dry_run_and_the_summary_say_what_is_dropped_and_cut(self):
        # small-v23.mp3 holds a picture, a TXXX frame, a title and a comment.
        files = [self.fixture("small-v23.mp3", "a.mp3"), self.fixture("small-v23.mp3", "b.mp3"),
                 self.fixture("plain.mp3")]
        options = ["--title", "A title longer than thirty characters", "--v1-track", "3/12",
                   "--genre", "Vaporwave"]
        dropped = ("The new ID3v2 tags {} what the old ones held beside the tag fields: "
                   "pictures in 2 files and other frames in 2 files.")
        cut = ("ID3v1 {} every value in the blocks of 3 files: Title shortened to 30 "
               "characters, Genre left out (not in the ID3v1 genre list) and Track left "
               "out (not a number from 1 to 255).")

        code, out, err = run_cli("apply", "--dry-run", *options, *files)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines()[-5:],
                         ["Dry run: would write ID3v1 and ID3v2 to 3 files; nothing was changed.",
                          "", dropped.format("would drop"), "", cut.format("would not hold")])

        code, out, err = run_cli("apply", *options, *files)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines(),
                         ["Wrote ID3v1 and ID3v2 to 3 of 3 files; run 1.", "",
                          dropped.format("dropped") + " 'marlitune-cli undo' takes the run back.",
                          "", cut.format("could not hold")])

        # Nothing to say: the summary alone; without a journal, no undo to offer.
        code, out, err = run_cli("apply", "--title", "T", *files)
        self.assertEqual((code, out, err), (0, "Wrote ID3v1 and ID3v2 to 3 of 3 files; run 2.\n", ""))
        files = [self.fixture("small-v23.mp3", "c.mp3")]
        code, out, err = run_cli("apply", "--no-journal", "--title", "T", *files)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines()[2],
                         "The new ID3v2 tags dropped what the old ones held beside the tag "
                         "fields: pictures in 1 file and other frames in 1 file.")


if __name__ == "__main__":
    unittest.main()
