"""The command line's guard rails: output that cannot be written, --version,
apply's --dry-run and --keep-mtime, and list's NUL-separated names."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import (CLI, RUN_TIMEOUT, CliTestCase, empty_tag,  # noqa: E402
                         read_bytes, run_cli, show)

VERSION = os.environ.get("MARLITUNE_VERSION", "")


class OutputTest(CliTestCase):

    def test_output_that_cannot_be_written_fails(self):
        path = self.fixture("v1-only.mp3")
        # More output than one buffer holds, so the loss comes in the middle,
        # not only at the last flush.
        many = [path] * 200
        cases = [  # (arguments, whether the file is written all the same)
            (["show", path], False),
            (["show", *many], False),
            (["list", path], False),
            (["list", "-0", *many], False),
            (["apply", "--dry-run", "--title", "T", path], False),
            (["apply", "--title", "T", path], True),
            (["--help"], False),
            (["--version"], False),
        ]
        for args, written in cases:
            with self.subTest(args=args[:4]):
                before = read_bytes(path)
                with open("/dev/full", "wb") as full:
                    proc = subprocess.run([CLI, *args], stdin=subprocess.DEVNULL, stdout=full,
                                          stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr.decode(), "marlitune-cli: cannot write the output: "
                                                       "No space left on device\n")
                self.assertEqual(read_bytes(path) != before, written)
        [shown] = show(path)
        self.assertEqual(shown["v2"], empty_tag(Title="T"))

    def test_version(self):
        self.assertTrue(VERSION, "CTest passes the project's version in MARLITUNE_VERSION")
        self.assertEqual(run_cli("--version"), (0, f"marlitune-cli {VERSION}\n", ""))


class ApplyOptionsTest(CliTestCase):

    def test_dry_run_lists_files_and_values_and_changes_nothing(self):
        files = [self.fixture("padded-v24.mp3", folder="root"),
                 self.fixture("plain.mp3", folder="root/sub")]
        root = os.path.join(self.tmp, "root")
        before = {path: (read_bytes(path), os.stat(path).st_mtime_ns) for path in files}
        cases = [  # (options, tags each file would get, the values' lines)
            (["--title", "T", "--v2-artist", 'A "q"'], "ID3v1 and ID3v2",
             ['ID3v1: Title "T"', 'ID3v2: Artist "A \\"q\\"", Title "T"']),
            (["--no-v1", "--clear"], "ID3v2", ["ID3v2: every field empty"]),
        ]
        for options, tags, values in cases:
            with self.subTest(options=options):
                code, out, err = run_cli("apply", "--dry-run", *options, root)
                self.assertEqual((code, err), (0, ""))
                # padded-v24.mp3 holds a picture and a TXXX frame.
                self.assertEqual(out.splitlines(),
                                 [f"{path}: {tags}" for path in files] + values
                                 + [f"Dry run: would write {tags} to 2 files; nothing was changed.",
                                    "", "The new ID3v2 tags would drop what the old ones held "
                                    "beside the tag fields: pictures in 1 file and other frames "
                                    "in 1 file."])
                for path in files:
                    self.assertEqual((read_bytes(path), os.stat(path).st_mtime_ns), before[path])

    def test_keep_mtime_puts_back_the_times_from_before_the_run(self):
        old = (1_000_000_000_123_456_789, 1_100_000_000_987_654_321)  # access, modification (ns)
        cases = [  # (fixture, options, the file is replaced by a new one, times kept)
            ("padded-v24.mp3", ["--keep-mtime"], False, True),  # rewritten in place
            ("plain.mp3", ["--keep-mtime"], True, True),        # grows: renamed over
            ("plain.mp3", ["--keep-mtime", "--no-v2"], False, True),  # ID3v1 appended
            ("padded-v24.mp3", [], False, False),
            ("plain.mp3", [], True, False),
        ]
        for number, (fixture, options, replaced, kept) in enumerate(cases):
            with self.subTest(fixture=fixture, options=options):
                path = self.fixture(fixture, f"{number}-{fixture}")
                os.utime(path, ns=old)
                inode = os.stat(path).st_ino
                code, out, err = run_cli("apply", *options, "--title", "T", path)
                self.assertEqual((code, err), (0, ""))
                after = os.stat(path)  # before `show` reads the file and its access time moves
                self.assertEqual(after.st_ino != inode, replaced)
                self.assertEqual((after.st_atime_ns, after.st_mtime_ns) == old, kept)
                self.assertEqual(show(path)[0]["v1"], empty_tag(Title="T"))


class ListOptionsTest(CliTestCase):

    def test_nul_ends_each_name(self):
        # A line feed in a name is what the NUL separator is for.
        files = [self.fixture("plain.mp3", "a\nb.mp3", folder="root"),
                 self.fixture("plain.mp3", "c.mp3", folder="root/sub")]
        other = os.path.join(self.tmp, "other.ogg")
        expected = b"".join(path.encode() + b"\0" for path in files + [other])
        for option in ("-0", "--null"):
            with self.subTest(option=option):
                proc = subprocess.run([CLI, "list", option, os.path.join(self.tmp, "root"), other],
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=RUN_TIMEOUT)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                self.assertEqual(proc.stdout, expected)


if __name__ == "__main__":
    unittest.main()
