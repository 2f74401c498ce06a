"""How marlitune-cli reads its arguments: empty values, tags with every field
empty, paths read from standard input, and the RUN of undo and redo."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import (CLI, RUN_TIMEOUT, CliTestCase, empty_tag,  # noqa: E402
                         read_bytes, run_cli, show)


def run_with_input(args, data, **kwargs):
    """Runs marlitune-cli with `data` (bytes) on standard input; returns
    (exit code, stdout bytes, stderr text)."""
    proc = subprocess.run([CLI, *args], input=data, capture_output=True, timeout=RUN_TIMEOUT,
                          **kwargs)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8")


class EmptyValueTest(CliTestCase):

    def test_an_empty_value_empties_its_field_and_takes_no_path(self):
        cases = [  # (options, expected ID3v1, expected ID3v2)
            (["--title=", "--artist", "A"], empty_tag(Artist="A"), empty_tag(Artist="A")),
            (["--title", "", "--artist", "A"], empty_tag(Artist="A"), empty_tag(Artist="A")),
            (["--artist=A", "--v1-title=", "--v2-title=T"],
             empty_tag(Artist="A"), empty_tag(Artist="A", Title="T")),
            # The last one wins, an empty one too; an empty option may come last.
            (["--album", "L", "--title", "X", "--title="],
             empty_tag(Album="L"), empty_tag(Album="L")),
            (["--v2-album", "L", "--v1-year", "1999", "--v2-comment="],
             empty_tag(Year="1999"), empty_tag(Album="L")),
            # A value that looks like an empty option is the value of the one before.
            (["--title", "--artist=", "--album", "B"],
             empty_tag(Title="--artist=", Album="B"), empty_tag(Title="--artist=", Album="B")),
        ]
        for options, expected_v1, expected_v2 in cases:
            with self.subTest(options=options):
                paths = [self.fixture("padded-v24.mp3", f"{i}.mp3") for i in range(2)]
                code, out, err = run_cli("apply", *options, *paths)
                self.assertEqual((code, err), (0, ""))
                self.assertIn("to 2 of 2 files", out)
                for shown in show(*paths):
                    self.assertEqual((shown["v1"], shown["v2"]), (expected_v1, expected_v2))

    def test_list_ext_empty_takes_no_path(self):
        root = os.path.join(self.tmp, "root")
        self.fixture("plain.mp3", "a.mp3", folder="root")
        self.fixture("plain.mp3", "odd.", folder="root")
        code, out, err = run_cli("list", "--ext=", root)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, os.path.join(root, "odd.") + "\n")

    def test_tags_with_every_field_empty_need_clear(self):
        cases = [  # options that leave every field of every version written empty
            ["--artist", ""],
            ["--title="],
            ["--title", "X", "--title", ""],
            ["--v1-title=", "--no-v2"],
            ["--v1-title", "X", "--no-v1"],
            ["--v2-title", "X", "--v2-title=", "--no-v1"],
        ]
        for options in cases:
            with self.subTest(options=options):
                path = self.fixture("padded-v24.mp3")
                before = read_bytes(path)
                code, out, err = run_cli("apply", *options, path)
                self.assertEqual((code, out), (2, ""))
                self.assertIn("no value given; to write tags with every field empty, add --clear",
                              err)
                self.assertEqual(read_bytes(path), before)
                code, out, err = run_cli("apply", *options, "--clear", path)
                self.assertEqual((code, err), (0, ""))
                [shown] = show(path)
                if "--no-v1" not in options:
                    self.assertEqual(shown["v1"], empty_tag())
                if "--no-v2" not in options:
                    self.assertEqual(shown["v2"], empty_tag())


class InputPathsTest(CliTestCase):

    def make_files(self):
        """A folder of oddly named files: (root, {name: path})."""
        names = ["plain.mp3", " spaced .mp3", "cr.mp3\r", "line\nfeed.mp3"]
        root = os.path.join(self.tmp, "root")
        files = {name: self.fixture("v1-only.mp3", name, folder="root") for name in names}
        self.fixture("v1-only.mp3", "deep.mp3", folder="root/sub")
        return root, files

    def test_dash_reads_the_paths_exactly(self):
        root, files = self.make_files()
        sub = os.path.join(root, "sub")
        deep = os.path.join(sub, "deep.mp3")
        lines = (files["plain.mp3"] + "\n\n" + files[" spaced .mp3"] + "\n" + files["cr.mp3\r"]
                 + "\n" + sub)  # the last line without its line feed
        nuls = "\0".join([files["line\nfeed.mp3"], "", files[" spaced .mp3"], sub, ""])
        cases = [  # (arguments, standard input, the files, in order)
            (["-"], lines, [files["plain.mp3"], files[" spaced .mp3"], files["cr.mp3\r"], deep]),
            (["-0", "-"], nuls, [files["line\nfeed.mp3"], files[" spaced .mp3"], deep]),
            ([files["plain.mp3"], "-", files["cr.mp3\r"]], files[" spaced .mp3"] + "\n",
             [files["plain.mp3"], files[" spaced .mp3"], files["cr.mp3\r"]]),
            (["-"], "", []),
        ]
        for args, data, expected in cases:
            with self.subTest(args=args, data=data):
                end = "\0" if "-0" in args else "\n"
                code, out, err = run_with_input(["list", *args], data.encode())
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out.decode(), "".join(f + end for f in expected))
                code, out, err = run_with_input(["show", *args], data.encode())
                self.assertEqual((code, err), (0, ""))
                shown = [json.loads(line) for line in out.decode().split("\n") if line]
                self.assertEqual([s["path"] for s in shown], expected)
                self.assertTrue(all(s["v1"] is not None for s in shown))

    def test_apply_writes_what_find_print0_names(self):
        root, files = self.make_files()
        before = read_bytes(files["plain.mp3"])
        proc = subprocess.run(
            f"find {root} -name '*.mp3*' -print0 | {CLI} apply --null --title T -",
            shell=True, capture_output=True, timeout=RUN_TIMEOUT)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertIn(b"to 5 of 5 files", proc.stdout)
        self.assertNotEqual(read_bytes(files["plain.mp3"]), before)
        for shown in show(*files.values(), os.path.join(root, "sub")):
            self.assertEqual(shown["v2"], empty_tag(Title="T"))

    def test_dash_twice_or_nul_in_lines_is_a_usage_error(self):
        path = self.fixture("padded-v24.mp3")
        before = read_bytes(path)
        cases = [  # (arguments after the command's own, standard input, what the message names)
            (["-", path, "-"], path + "\n", "'-' given twice"),
            # find -print0 read as lines: one "line" of every path.
            (["-"], path + "\0" + path + "\0", "add -0"),
        ]
        for command in (["apply", "--title", "T"], ["show"], ["list"]):
            for args, data, named in cases:
                with self.subTest(command=command[0], named=named):
                    code, out, err = run_with_input([*command, *args], data.encode())
                    self.assertEqual((code, out), (2, b""))
                    self.assertIn(named, err)
        self.assertEqual(read_bytes(path), before)

    def test_input_that_cannot_be_read_fails_before_any_file_changes(self):
        path = self.fixture("padded-v24.mp3")
        before = read_bytes(path)
        fd = os.open(self.tmp, os.O_RDONLY | os.O_DIRECTORY)  # read() fails: EISDIR
        try:
            for command in (["apply", "--title", "T"], ["show"], ["list"]):
                with self.subTest(command=command[0]):
                    proc = subprocess.run([CLI, *command, path, "-"], stdin=fd,
                                          capture_output=True, timeout=RUN_TIMEOUT)
                    self.assertEqual((proc.returncode, proc.stdout), (1, b""))
                    self.assertEqual(proc.stderr.decode(), f"marlitune-cli: {command[0]}: cannot "
                                     "read the paths from standard input: Is a directory\n")
        finally:
            os.close(fd)
        self.assertEqual(read_bytes(path), before)
        self.assertFalse(os.path.exists(os.path.join(self.state, "marlitune")) and
                         any(n.endswith(".journal")
                             for n in os.listdir(os.path.join(self.state, "marlitune"))))


class RunNameTest(CliTestCase):

    def test_a_bad_run_name_is_one_line_and_exit_2(self):
        path = self.fixture("padded-v24.mp3")
        self.assertEqual(run_cli("apply", "--title", "T", path)[0], 0)
        after = read_bytes(path)
        cases = [  # (RUN, what the line must name)
            ("abc", "'abc'"),
            ("-1", "'-1'"),
            ("+1", "'+1'"),
            (" 1", "' 1'"),
            ("1.0", "'1.0'"),
            ("0", "run 0"),
            ("", "RUN is empty"),
            ("99999999999999999999", "run 9999999999999999"),
            ("2147483648", "2147483648"),
            ("a\nb" * 50, "'a?ba?ba?b"),
        ]
        for command in ("undo", "redo"):
            for run, named in cases:
                with self.subTest(command=command, run=run[:12]):
                    code, out, err = run_cli(command, run)
                    self.assertEqual((code, out), (2, ""))
                    message, hint = err.splitlines()
                    self.assertTrue(message.startswith(f"marlitune-cli: {command}: "), message)
                    self.assertIn(named, message)
                    self.assertLess(len(message), 100)
                    self.assertEqual(hint, f"Try 'marlitune-cli {command} --help'.")
        self.assertEqual(read_bytes(path), after)
        # A number that names no kept run is no usage error: there is no such run.
        code, out, err = run_cli("undo", "7")
        self.assertEqual(code, 1)
        self.assertIn("there is no run 7", err)
        self.assertEqual(read_bytes(path), after)


if __name__ == "__main__":
    unittest.main()
