"""The progress line of apply, undo and redo: on a terminal only, redrawn in
place, in files, and gone before the closing lines."""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import CLI, RUN_TIMEOUT, CliTestCase, run_cli, show  # noqa: E402

DRAWN = re.compile(r"\r(\d+) of (\d+) files?")


def run_on_terminal(*args):
    """Runs marlitune-cli with standard error on a pseudo-terminal; returns
    (exit code, stdout text, the bytes the terminal got, seconds taken)."""
    master, slave = os.openpty()
    start = time.monotonic()
    proc = subprocess.Popen([CLI, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=slave)
    os.close(slave)
    got = b""
    try:
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the program closed its end
                break
            if not chunk:
                break
            got += chunk
    finally:
        os.close(master)
    out = proc.stdout.read()
    proc.stdout.close()
    proc.wait(timeout=RUN_TIMEOUT)
    return proc.returncode, out.decode(), got.decode(), time.monotonic() - start


def screen(text):
    """The lines a terminal shows after `text`: a carriage return goes back
    to the line's start, and what follows overwrites it."""
    lines, line, column = [], [], 0
    for char in text:
        if char == "\r":
            column = 0
        elif char == "\n":
            lines.append("".join(line).rstrip())
            line, column = [], 0
        else:
            if column < len(line):
                line[column] = char
            else:
                line.append(char)
            column += 1
    lines.append("".join(line).rstrip())
    while lines and not lines[-1]:
        lines.pop()
    return lines


class ProgressTest(CliTestCase):

    def test_a_terminal_shows_files_done_and_then_clean_lines(self):
        paths = [self.fixture("padded-v24.mp3", f"{i}.mp3") for i in range(3)]
        missing = os.path.join(self.tmp, "missing.mp3")
        cases = [  # (arguments, the files drawn, the file named on standard error)
            (["apply", "--title", "T", *paths, missing], 4, missing),
            (["undo"], 3, None),
            (["redo"], 3, None),
        ]
        for args, files, named in cases:
            with self.subTest(command=args[0]):
                code, out, terminal, _ = run_on_terminal(*args)
                self.assertEqual(code, 1 if named else 0, terminal)
                self.assertTrue(out.endswith(".\n"))
                drawn = DRAWN.findall(terminal)
                self.assertTrue(drawn, terminal)
                self.assertEqual({int(all_) for _, all_ in drawn}, {files})
                # The progress is gone: the closing lines stand alone on the screen.
                lines = screen(terminal)
                if named:
                    self.assertEqual(len(lines), 1, lines)
                    self.assertRegex(lines[0], rf"^marlitune-cli: {re.escape(named)}: [^\r]*"
                                               r"No such file or directory$")
                    self.assertNotIn(" of ", lines[0])
                else:
                    self.assertEqual(lines, [])
        self.assertEqual([s["v2"]["Title"] for s in show(*paths)], ["T"] * 3)

    def test_redraws_are_few_and_count_files_not_passes(self):
        folder = os.path.join(self.tmp, "many")
        first = self.fixture("plain.mp3", "0.mp3", folder="many")
        files = 400
        for i in range(1, files):
            shutil.copyfile(first, os.path.join(folder, f"{i}.mp3"))
        code, out, terminal, seconds = run_on_terminal("apply", "--title", "T", folder)
        self.assertEqual(code, 0, terminal)
        drawn = [(int(done), int(all_)) for done, all_ in DRAWN.findall(terminal)]
        # The first at once, then one per tenth of a second at most: never
        # one per file (two passes make 800 steps).
        self.assertGreaterEqual(len(drawn), 1)
        self.assertLessEqual(len(drawn), 2 + seconds / 0.1)
        self.assertLess(len(drawn), files)
        self.assertTrue(all(all_ == files and done <= files for done, all_ in drawn), drawn)
        self.assertEqual([done for done, _ in drawn], sorted(done for done, _ in drawn))
        self.assertEqual(screen(terminal), [])

    def test_a_pipe_or_a_file_gets_no_progress(self):
        paths = [self.fixture("padded-v24.mp3", f"{i}.mp3") for i in range(3)]
        log = os.path.join(self.tmp, "stderr.log")
        for to in ("pipe", "file"):
            for args in (["apply", "--title", "T", *paths], ["undo"], ["redo"]):
                with self.subTest(command=args[0], to=to), open(log, "w+b") as file:
                    proc = subprocess.run([CLI, *args], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE,
                                          stderr=file if to == "file" else subprocess.PIPE,
                                          timeout=RUN_TIMEOUT)
                    self.assertEqual(proc.returncode, 0)
                    file.seek(0)
                    self.assertEqual(proc.stderr if to == "pipe" else file.read(), b"")


if __name__ == "__main__":
    unittest.main()
