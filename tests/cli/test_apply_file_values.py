"""Values of each file's own on `apply`: --number numbers the files in the
order of the list, --from-name takes fields from each path, and the dry run
shows what each file would get."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from cli_support import CliTestCase, read_bytes, run_cli  # noqa: E402
from mutagen_show import read_v1, read_v2  # noqa: E402

PATTERN = "%artist%/%album%/%track% - %title%"


class FileValuesDryRunTest(CliTestCase):

    def unchanged(self, paths):
        return {path: (read_bytes(path), os.stat(path).st_mtime_ns) for path in paths}

    def test_from_name_shows_each_files_values_and_names_a_path_that_does_not_match(self):
        folder = "music/Björk/Début"
        files = [self.fixture("plain.mp3", name, folder=folder)
                 for name in ("01 - Human Behaviour.mp3", "02 - Crying - Live.mp3", "notes.mp3")]
        # Given by its whole path, the folders above the file fill the pattern.
        shallow = self.fixture("plain.mp3", "03 - Venus.mp3", folder="short")
        before = self.unchanged(files + [shallow])

        code, out, err = run_cli("apply", "--dry-run", "--from-name", PATTERN, "--genre", "Pop",
                                 "--title", "overridden", os.path.join(self.tmp, "music"),
                                 shallow)
        self.assertEqual((code, err), (0, ""))
        miss = f"would not be written (its name does not match the pattern '{PATTERN}')"
        self.assertEqual(out.splitlines(), [
            f'{files[0]}: ID3v1 and ID3v2: Artist "Björk", Album "Début", '
            f'Title "Human Behaviour", Genre "Pop", Track "01"',
            # The first field takes the shortest text: the title keeps its " - ".
            f'{files[1]}: ID3v1 and ID3v2: Artist "Björk", Album "Début", '
            f'Title "Crying - Live", Genre "Pop", Track "02"',
            f"{files[2]}: {miss}",
            f'{shallow}: ID3v1 and ID3v2: Artist "{os.path.basename(self.tmp)}", '
            f'Album "short", Title "Venus", Genre "Pop", Track "03"',
            "Dry run: would write ID3v1 and ID3v2 to 3 of 4 files; nothing was changed."])
        self.assertEqual(self.unchanged(files + [shallow]), before)

        # Given as a name in its own folder, the same file has no folders to
        # fill the pattern.
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(os.path.dirname(shallow))
        code, out, err = run_cli("apply", "--dry-run", "--from-name", PATTERN, "03 - Venus.mp3")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines()[0], f"03 - Venus.mp3: {miss}")

    def test_number_follows_the_order_of_the_list_in_each_style(self):
        names = ("c.mp3", "a.mp3", "b.mp3")
        files = [self.fixture("plain.mp3", name) for name in names]
        before = self.unchanged(files)
        cases = [  # (options, what file n of 3 would get)
            (["--number", "--title", "T"],
             'ID3v1: Title "T", Track "{n}"; ID3v2: Title "T", Track "{n}/3"'),
            (["--number=slash", "--no-v1"], 'ID3v2: Track "{n}/3"'),
            (["--number=plain", "--title", "T", "--v2-track", "99"],
             'ID3v1 and ID3v2: Title "T", Track "{n}"'),
            (["--number", "--from-name", "%title%", "--no-v2"], 'ID3v1: Title "{name}", Track "{n}"'),
        ]
        for options, values in cases:
            with self.subTest(options=options):
                code, out, err = run_cli("apply", "--dry-run", *options, *files)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out.splitlines(), [
                    f"{path}: " + values.format(n=n, name=name[0])
                    for n, (path, name) in enumerate(zip(files, names), 1)] + [
                    "Dry run: would write " + ("ID3v2" if "--no-v1" in options else
                                               "ID3v1" if "--no-v2" in options else
                                               "ID3v1 and ID3v2")
                    + " to 3 files; nothing was changed."])
        self.assertEqual(self.unchanged(files), before)

    def test_patterns_and_numberings_that_cannot_be_used_are_usage_errors(self):
        song = self.fixture("plain.mp3", "01 - A.mp3")
        cases = [  # (options, part of the message)
            (["--from-name", "%track% - %titel%"], "names no field 'titel'; the fields are: "
                                                   "artist, album, title, year, genre, comment, "
                                                   "track, encodedby, url"),
            (["--from-name", "%track%%title%"], "has two fields with nothing between them"),
            (["--from-name", "Track 100%%"], "names no field, such as %title%"),
            # Not taken for no pattern: every file would get the same title.
            (["--title", "T", "--from-name="], "the pattern '' names no field"),
            (["--from-name", "%track% - %title"], "does not close it"),
            (["--from-name", "%title%/"], "ends with '/'"),
            (["--number", "--from-name", "%track% - %title%"],
             "the track cannot be both numbered and taken from the name"),
            (["--number=roman"], "--number takes 'slash' (n/N) or 'plain' (n), not 'roman'"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                code, out, err = run_cli("apply", "--dry-run", *options, song)
                self.assertEqual((code, out), (2, ""))
                self.assertIn(message, err)
                self.assertTrue(err.startswith("marlitune-cli: apply: "), err)

    def test_a_real_run_writes_each_files_values_and_undo_takes_them_back(self):
        folder = "music/Björk/Début"
        files = [self.fixture("plain.mp3", name, folder=folder)
                 for name in ("01 - Human Behaviour.mp3", "02 - Crying - Live.mp3", "notes.mp3")]
        before = {path: read_bytes(path) for path in files}
        code, out, err = run_cli("apply", "--from-name", PATTERN, "--genre", "Pop",
                                 os.path.join(self.tmp, "music"))
        self.assertEqual(code, 1, err)
        self.assertIn(f"{files[2]}: its name does not match the pattern", err)
        self.assertEqual(read_bytes(files[2]), before[files[2]])
        for path, (track, title) in zip(files, [("01", "Human Behaviour"),
                                                ("02", "Crying - Live")]):
            with self.subTest(path=path):
                v2 = read_v2(path)
                self.assertEqual((v2["artist"], v2["album"], v2["title"], v2["track"],
                                  v2["genre"]), ("Björk", "Début", title, track, "Pop"))
                self.assertEqual(read_v1(path)["track"], str(int(track)))

        # Numbered, keeping the rest of each old tag: only the track changes.
        code, out, err = run_cli("apply", "--keep", "--number", *files[:2])
        self.assertEqual(code, 0, err)
        self.assertEqual([read_v2(path)["track"] for path in files[:2]], ["1/2", "2/2"])
        self.assertEqual([read_v2(path)["title"] for path in files[:2]],
                         ["Human Behaviour", "Crying - Live"])
        # A numbered run cannot be applied again: its list is not kept.
        code, out, err = run_cli("undo")
        self.assertEqual(code, 0, err)
        code, out, err = run_cli("redo")
        self.assertEqual(code, 1)
        self.assertIn("numbered its files by their places in its list", err)
        code, out, err = run_cli("undo", "1")
        self.assertEqual(code, 0, err)
        for path in files:
            self.assertEqual(read_bytes(path), before[path], path)

if __name__ == "__main__":
    unittest.main()
