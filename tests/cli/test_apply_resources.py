"""`marlitune-cli apply` where another program writes: a file that another
process appends to while its tag grows."""

import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import (CLI, RUN_TIMEOUT, CliTestCase, empty_tag,  # noqa: E402
                         id3v2_size, read_bytes, show, write_bytes)


def run_apply(*args):
    """Runs `marlitune-cli apply`; returns (exit code, stdout, stderr)."""
    proc = subprocess.run([CLI, "apply", *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=RUN_TIMEOUT)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def audio(size, seed=0):
    """`size` bytes standing in for audio: never "ID3" or "TAG"."""
    pattern = bytes(0x80 + (i * 37 + seed) % 0x7F for i in range(4096))
    return (pattern * (size // len(pattern) + 1))[:size]


# A logger: appends numbered records to a file until it is told to stop, then
# prints how many it wrote. Each record is one write of the file opened anew
# to append (as a shell's ">>" does), so records after a replacement go into
# the new file.
LOGGER = textwrap.dedent("""
    import os, signal, sys, time
    stop = False
    def on_term(*_):
        global stop
        stop = True
    signal.signal(signal.SIGTERM, on_term)
    count = 0
    while not stop:
        fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
        os.write(fd, b"record %08d\\n" % count)
        os.close(fd)
        count += 1
        if count == 50:
            print("started", flush=True)
        time.sleep(0.0002)
    print(count, flush=True)
""")


def records(count):
    return b"".join(b"record %08d\n" % i for i in range(count))


class AppendingWriterTest(CliTestCase):

    def test_records_appended_while_the_tag_grows_are_never_lost(self):
        original = audio(20 * (1 << 20))
        for trial in range(3):
            with self.subTest(trial=trial):
                path = os.path.join(self.tmp, f"log{trial}.mp3")
                write_bytes(path, original)
                logger = subprocess.Popen([sys.executable, "-c", LOGGER, path],
                                          stdout=subprocess.PIPE, text=True)
                self.assertEqual(logger.stdout.readline().strip(), "started")
                # The ID3v1 block belongs at the very end, which a file that
                # is being appended to has not got: ID3v2 only.
                code, out, err = run_apply("--no-v1", "--title", "T", path)
                time.sleep(0.05)  # the logger goes on writing after the run
                logger.send_signal(signal.SIGTERM)
                written = int(logger.communicate(timeout=RUN_TIMEOUT)[0].strip())
                self.assertEqual(logger.returncode, 0)

                data = read_bytes(path)
                if code == 0:
                    # Replaced: nothing was appended between the read and the
                    # rename, and every record went into the new file.
                    self.assertEqual(err, "")
                    self.assertEqual(show(path)[0]["v2"], empty_tag(Title="T"))
                    self.assertTrue(data[id3v2_size(data):] == original + records(written),
                                    f"{len(data) - id3v2_size(data) - len(original)} bytes "
                                    f"after the audio, {16 * written} appended")
                else:
                    # Reported, and left as the logger made it.
                    self.assertEqual(code, 1, err)
                    self.assertIn("changed while it was being written", err)
                    self.assertIn("0 of 1", out)
                    self.assertTrue(data == original + records(written),
                                    f"{len(data) - len(original)} bytes after the audio, "
                                    f"{16 * written} appended")
                self.assertEqual(len([n for n in os.listdir(self.tmp) if "marlitune" in n]), 0,
                                 "no new file left behind")


if __name__ == "__main__":
    unittest.main()
