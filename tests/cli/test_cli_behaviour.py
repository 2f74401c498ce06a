"""How marlitune-cli behaves as a command: usage errors, help, folder paths,
files that cannot be written, and the options that pick versions."""

import json
import os
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import (CLI, RUN_TIMEOUT, CliTestCase, empty_tag,  # noqa: E402
                         id3v2_size, read_bytes, run_cli, show)

OLD_V1 = empty_tag(Title="Old v1 title", Artist="Old v1 artist", Album="Old v1 album",
                   Year="1999", Comment="old v1 comment", Track="3", Genre="Rock")


class UsageTest(CliTestCase):

    def test_usage_errors_exit_2_with_a_message(self):
        path = self.fixture("padded-v24.mp3")
        before = read_bytes(path)
        cases = [  # (arguments, a word the message must name)
            ([], "command"),
            (["frob", path], "frob"),
            (["show"], "PATH"),
            (["apply"], "PATH"),
            (["apply", "--title", "x"], "PATH"),
            (["apply", "--bogus", "x", path], "--bogus"),
            (["apply", "--v3-title", "x", path], "--v3-title"),
            (["apply", path, "--title"], "--title"),
            # Without any value, a run would empty every tag: that takes --clear.
            (["apply", path], "--clear"),
            (["apply", "--no-v2", path], "--clear"),
            (["list"], "PATH"),
            (["list", "--ext", "mp3"], "PATH"),
            (["list", path, "--ext"], "--ext"),
            (["list", "--bogus", path], "--bogus"),
        ]
        for args, word in cases:
            with self.subTest(args=args):
                code, out, err = run_cli(*args)
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                self.assertIn(word, err)
                self.assertEqual(read_bytes(path), before)

    def test_help(self):
        path = self.fixture("padded-v24.mp3")
        before = read_bytes(path)
        cases = [  # (arguments, words the help must hold)
            (["--help"], ["show", "apply", "list", "--version"]),
            (["show", "--help"], ["show", "JSON", "null"]),
            (["apply", "--help"], ["--v1-", "--v2-", "--no-v1", "--no-v2", "title", "comment",
                                   "--clear", "--dry-run", "--keep-mtime"]),
            (["apply", path, "--help"], ["--no-v1"]),  # help wins; nothing is written
            (["list", "--help"], ["--ext", "mp3", "-0"]),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                code, out, err = run_cli(*args)
                self.assertEqual((code, err), (0, ""))
                self.assertIn("Usage", out)
                for word in words:
                    self.assertIn(word, out)
        self.assertEqual(read_bytes(path), before)

    def test_show_help_names_every_field_show_prints(self):
        # The help names the fields in words: a field added to the record
        # must be named there too.
        [shown] = show(self.fixture("padded-v24.mp3"))
        code, out, err = run_cli("show", "--help")
        self.assertEqual((code, err), (0, ""))
        for field in shown["v2"]:
            self.assertRegex(out, rf"\b{field}\b")


class ApplyPathsTest(CliTestCase):

    def test_folder_adds_mp3_files_of_all_sub_folders(self):
        found = [self.fixture("plain.mp3", "a.MP3", folder="root"),
                 self.fixture("small-v23.mp3", "b.mp3", folder="root/sub"),
                 self.fixture("v1-only.mp3", "c.Mp3", folder="root/sub/deeper")]
        other = self.fixture("plain.mp3", "x.txt", folder="root")
        other_before = read_bytes(other)

        code, out, err = run_cli("apply", "--title", "T", os.path.join(self.tmp, "root"))
        self.assertEqual((code, err), (0, ""))
        self.assertIn("3 of 3", out)
        for shown in show(*found):
            self.assertEqual(shown["v1"], empty_tag(Title="T"), shown["path"])
            self.assertEqual(shown["v2"], empty_tag(Title="T"), shown["path"])
        self.assertEqual(read_bytes(other), other_before)

    def test_missing_file_and_fifo_fail_alone(self):
        for reader_waiting in (False, True):
            # With a reader on the FIFO, anything written into it would stay
            # there to be read; without one, opening it to write could block.
            with self.subTest(reader_waiting=reader_waiting):
                folder = "reader" if reader_waiting else "no-reader"
                first = self.fixture("plain.mp3", "first.mp3", folder=folder)
                last = self.fixture("small-v23.mp3", "last.mp3", folder=folder)
                missing = os.path.join(self.tmp, folder, "missing.mp3")
                fifo = os.path.join(self.tmp, folder, "fifo.mp3")
                os.mkfifo(fifo)
                if reader_waiting:
                    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                    self.addCleanup(os.close, reader)

                code, out, err = run_cli("apply", "--title", "T", first, missing, fifo, last)
                self.assertEqual(code, 1)
                self.assertIn("2 of 4", out)
                lines = err.splitlines()
                self.assertEqual(len(lines), 2, err)
                for line, path, reason in [(lines[0], missing, "No such file"),
                                           (lines[1], fifo, "regular file")]:
                    self.assertTrue(line.startswith(f"marlitune-cli: {path}: "), line)
                    self.assertIn(reason, line)
                for shown in show(first, last):
                    self.assertEqual(shown["v2"], empty_tag(Title="T"), shown["path"])
                self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
                self.assertFalse(os.path.exists(missing))
                if reader_waiting:
                    self.assertEqual(os.read(reader, 4096), b"")


class ListTest(CliTestCase):

    def make_tree(self):
        """One file to list per folder, so the walk's order is the output's,
        beside files that are never listed or only with another extension."""
        root = os.path.join(self.tmp, "root")
        for name in ("a.mp3", "sub/b.MP3", "sub/deeper/c.Mp3", "notes.txt", "README",
                     "~temp.mp3", ".hidden.mp3"):
            self.fixture("plain.mp3", os.path.basename(name),
                         folder=os.path.join("root", os.path.dirname(name)))
        os.mkfifo(os.path.join(root, "pipe.mp3"))
        return root

    def test_folder_lists_its_tree_level_by_level(self):
        root = self.make_tree()
        cases = [  # (options, files in the first folder in any order, then the rest in order)
            ([], ["a.mp3"], ["sub/b.MP3", "sub/deeper/c.Mp3"]),
            (["--ext", "MP3"], ["a.mp3"], ["sub/b.MP3", "sub/deeper/c.Mp3"]),
            (["--ext", "*"], ["README", "a.mp3", "notes.txt"], ["sub/b.MP3", "sub/deeper/c.Mp3"]),
            (["--ext", "txt"], ["notes.txt"], []),
        ]
        for options, first, rest in cases:
            with self.subTest(options=options):
                code, out, err = run_cli("list", *options, root)
                self.assertEqual((code, err), (0, ""))
                lines = out.splitlines()
                self.assertEqual(sorted(lines[:len(first)]), [os.path.join(root, n) for n in first])
                self.assertEqual(lines[len(first):], [os.path.join(root, n) for n in rest])

    def test_other_paths_are_printed_as_they_stand_in_order(self):
        root = self.make_tree()
        missing = os.path.join(self.tmp, "no//such/../file.ogg")
        note = os.path.join(root, "notes.txt")
        # After "--", a name that begins with a dash is a path too ("-" alone
        # reads the paths from standard input).
        code, out, err = run_cli("list", missing, root, note, "--", "-x")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines(),
                         [missing] + [os.path.join(root, n) for n in
                                      ("a.mp3", "sub/b.MP3", "sub/deeper/c.Mp3")] + [note, "-x"])


    def test_reading_folders_ahead_lists_the_same_bytes(self):
        # Folders are read on several threads on a share; here the variable
        # forces that on a local disk, over a tree with every case the walk
        # decides on.
        root = os.path.join(self.tmp, "lib")
        for a in range(8):
            for b in range(3):
                folder = os.path.join(root, f"Artist {a}", f"Album {b}")
                os.makedirs(os.path.join(folder, "CD 1"))
                for name in ("Track 2.mp3", "track 10.MP3", "~tmp.mp3", ".hidden.mp3",
                             "CD 1/x.mp3"):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(b"\xff\xfb")
        for sub in (".hidden/deep", "tab\there/below", "Who?/below"):
            os.makedirs(os.path.join(root, sub))
            with open(os.path.join(root, sub, "a.mp3"), "wb") as f:
                f.write(b"\xff\xfb")
        os.mkfifo(os.path.join(root, "Artist 0", "pipe.mp3"))
        os.symlink(root, os.path.join(root, "Artist 1", "back-to-root"))
        os.symlink(self.tmp, os.path.join(root, "Artist 2", "above"))
        os.symlink(os.path.join(root, "Artist 4"), os.path.join(root, "Artist 5", "again"))
        results = []
        for jobs in (None, "1", "8"):
            env = dict(os.environ)
            env.pop("MARLITUNE_WALK_JOBS", None)
            if jobs:
                env["MARLITUNE_WALK_JOBS"] = jobs
            proc = subprocess.run([CLI, "list", "-0", "--ext", "*", root], env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=RUN_TIMEOUT)
            self.assertEqual((proc.returncode, proc.stderr), (0, b""))
            results.append(proc.stdout)
        self.assertGreater(results[0].count(b"\0"), 8 * 3 * 3)
        self.assertEqual(results[1], results[0])
        self.assertEqual(results[2], results[0])

    def test_output_that_is_lost_ends_the_walk(self):
        # The names go out as the walk finds them: once standard output
        # fails, no further folder is read. Seen from the access time of a
        # folder the walk would reach last, set far back: reading a folder
        # moves it (relatime), as the control folder shows.
        root = os.path.join(self.tmp, "lib")
        os.makedirs(os.path.join(root, "zz last", "deeper"))
        for i in range(200):  # far beyond one buffer of output
            with open(os.path.join(root, f"track {i:03d} with a name of some length.mp3"),
                      "wb") as f:
                f.write(b"\xff\xfb")
        long_ago = 1_000_000_000 * 10**9
        for folder in (root, os.path.join(root, "zz last", "deeper")):
            os.utime(folder, ns=(long_ago, os.stat(folder).st_mtime_ns))
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([CLI, "list", root], stdin=subprocess.DEVNULL, stdout=full,
                                  stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"cannot write the output", proc.stderr)
        if os.stat(root).st_atime_ns == long_ago:
            self.skipTest("this file system does not note when a folder is read")
        self.assertEqual(os.stat(os.path.join(root, "zz last", "deeper")).st_atime_ns, long_ago)


class VersionOptionsTest(CliTestCase):

    def test_no_v1_and_no_v2_leave_that_tag_alone(self):
        cases = [  # (options, ID3v1 written, ID3v2 written)
            (["--no-v1"], False, True),
            (["--no-v2"], True, False),
            (["--no-v1", "--no-v2"], False, False),
        ]
        for options, v1_written, v2_written in cases:
            with self.subTest(options=options):
                path = self.fixture("padded-v24.mp3")
                before = read_bytes(path)
                code, out, err = run_cli("apply", *options, "--title", "New", path)
                self.assertEqual((code, err), (0, ""))
                after = read_bytes(path)
                old_v2 = before[:id3v2_size(before)]
                self.assertEqual(after[-128:] == before[-128:], not v1_written)
                self.assertEqual(after[:id3v2_size(after)] == old_v2, not v2_written)
                [shown] = show(path)
                self.assertEqual(shown["v1"], empty_tag(Title="New") if v1_written else OLD_V1)
                if v2_written:
                    self.assertEqual(shown["v2"], empty_tag(Title="New"))

    def test_field_options_pick_the_version(self):
        v1 = {"title": "T1", "artist": "A1", "album": "L1", "year": "1991",
              "genre": "Blues", "comment": "C1", "track": "1"}
        v2 = {"title": "T2", "artist": "A2", "album": "L2", "year": "2002",
              "genre": "Disco", "comment": "C2", "track": "2"}
        field_of = {"title": "Title", "artist": "Artist", "album": "Album", "year": "Year",
                    "genre": "Genre", "comment": "Comment", "track": "Track"}
        cases = [  # (options, expected ID3v1, expected ID3v2)
            ([a for k, v in v1.items() for a in (f"--v1-{k}", v)]
             + [a for k, v in v2.items() for a in (f"--v2-{k}", v)],
             empty_tag(**{field_of[k]: v for k, v in v1.items()}),
             empty_tag(**{field_of[k]: v for k, v in v2.items()})),
            # --FIELD sets both; a field given only for one version stays
            # empty in the other.
            (["--title", "Both", "--v2-artist", "Only v2", "--v1-year", "1999"],
             empty_tag(Title="Both", Year="1999"),
             empty_tag(Title="Both", Artist="Only v2")),
            # Options that set the same field: the last one wins.
            (["--v1-title", "A", "--title", "B", "--v2-title", "C", "--title", "D",
              "--v1-title", "E"],
             empty_tag(Title="E"), empty_tag(Title="D")),
            # No field at all, with --clear: both tags are emptied, not removed.
            (["--clear"], empty_tag(), empty_tag()),
        ]
        for options, expected_v1, expected_v2 in cases:
            with self.subTest(options=options):
                # The old tags hold other values: none of them may survive.
                path = self.fixture("padded-v24.mp3")
                code, out, err = run_cli("apply", *options, path)
                self.assertEqual((code, err), (0, ""))
                [shown] = show(path)
                self.assertEqual(shown["v1"], expected_v1)
                self.assertEqual(shown["v2"], expected_v2)


class ShowTest(CliTestCase):

    def test_one_line_per_file_in_order_and_reasons_for_the_others(self):
        tagged = self.fixture("v1-only.mp3")
        plain = self.fixture("plain.mp3")
        fifo = os.path.join(self.tmp, "fifo.mp3")
        os.mkfifo(fifo)  # no writer: opening it to read would block
        missing = os.path.join(self.tmp, "missing.mp3")
        device = "/dev/null"

        code, out, err = run_cli("show", tagged, missing, plain, fifo, device, tagged)
        self.assertEqual(code, 1)
        shown = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([s["path"] for s in shown], [tagged, plain, tagged])
        self.assertEqual([list(s) for s in shown], [["path", "v1", "v2"]] * 3)
        self.assertEqual((shown[0]["v1"], shown[0]["v2"]), (OLD_V1, None))
        self.assertEqual((shown[1]["v1"], shown[1]["v2"]), (None, None))
        self.assertEqual(shown[2], shown[0])
        self.assertEqual(err.splitlines(), [
            f"marlitune-cli: {missing}: No such file or directory",
            f"marlitune-cli: {fifo}: not a regular file",
            f"marlitune-cli: {device}: not a regular file",
        ])

    def test_folder_shows_the_mp3_files_of_its_tree(self):
        found = [self.fixture("v1-only.mp3", "a.mp3", folder="root"),
                 self.fixture("plain.mp3", "b.MP3", folder="root/sub")]
        self.fixture("plain.mp3", "notes.txt", folder="root")
        lone = self.fixture("small-v23.mp3")

        code, out, err = run_cli("show", os.path.join(self.tmp, "root"), lone)
        self.assertEqual((code, err), (0, ""))
        shown = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([s["path"] for s in shown], found + [lone])
        self.assertEqual(shown[0]["v1"], OLD_V1)

    def test_unreadable_file_is_named_with_the_reason(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the tool as another user")
        os.chmod(self.tmp, 0o755)
        closed = self.fixture("v1-only.mp3", "closed.mp3")
        os.chmod(closed, 0)
        readable = self.fixture("v1-only.mp3")
        proc = subprocess.run(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             CLI, "show", closed, readable],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stderr.decode(), f"marlitune-cli: {closed}: Permission denied\n")
        [shown] = [json.loads(line) for line in proc.stdout.decode().splitlines()]
        self.assertEqual((shown["path"], shown["v1"]), (readable, OLD_V1))


if __name__ == "__main__":
    unittest.main()
