"""`marlitune-cli show` under a memory limit: tags that declare more than the
limit (a legal 200 MiB tag, a 4 GiB size with its top bit set) are read
frame by frame, never whole, and the files after them are shown."""

import json
import os
import resource
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import (CLI, RUN_TIMEOUT, CliTestCase, empty_tag, frame,  # noqa: E402
                         show, syncsafe, text_body)

MiB = 1 << 20
# Below the 200 MiB the big tags declare, far above what reading them needs.
MEMORY_LIMIT = 160 * MiB
TAG_SIZE = 200 * MiB


def write_sparse(path, size, pieces):
    """A file of `size` bytes holding `pieces` {offset: bytes}, zeros (holes,
    which take no disk) elsewhere."""
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in pieces.items():
            f.seek(offset)
            f.write(data)


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


class BoundedShowTest(CliTestCase):

    def test_huge_tags_under_a_memory_limit(self):
        # A 150 MiB picture between two text frames, in a plain and in an
        # unsynchronised ID3v2.3 tag: the picture is passed over.
        picture = b"APIC" + (150 * MiB).to_bytes(4, "big") + b"\0\0"
        cases = []
        for name, flags in (("picture.mp3", 0x00), ("picture-unsync.mp3", 0x80)):
            path = os.path.join(self.tmp, name)
            before = frame("TIT2", text_body("Before")) + picture
            write_sparse(path, 10 + TAG_SIZE + 4096,
                         {0: b"ID3\x03\x00" + bytes([flags]) + syncsafe(TAG_SIZE) + before,
                          10 + len(before) + 150 * MiB: frame("TPE1", text_body("After"))})
            cases.append((path, empty_tag(Title="Before", Artist="After")))

        # A 190 MiB title of 1 MiB of text and zeros (ID3v2.4).
        title = b"\0" + b"x" * MiB
        path = os.path.join(self.tmp, "long-title.mp3")
        write_sparse(path, 10 + TAG_SIZE + 4096,
                     {0: b"ID3\x04\x00\x00" + syncsafe(TAG_SIZE) + b"TIT2"
                      + syncsafe(190 * MiB) + b"\0\0" + title})
        cases.append((path, empty_tag(Title="x" * MiB)))

        # A size with its top bit set on a 4 GiB file: the tag is found,
        # nothing of it read.
        path = os.path.join(self.tmp, "top-bit.mp3")
        write_sparse(path, (4 << 30) + 4096,
                     {0: b"ID3\x03\x00\x00\xff\xff\xff\xf0" + frame("TPE1", text_body("Hidden"))})
        cases.append((path, empty_tag()))

        good = self.fixture("small-v23.mp3")
        paths = [p for p, _ in cases] + [good]
        self.assertLess(sum(os.stat(p).st_blocks * 512 for p in paths), 32 * MiB,
                        "the big files are sparse")

        proc = subprocess.run([CLI, "show", *paths], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT,
                              preexec_fn=limited)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        shown = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines()]
        self.assertEqual([s["path"] for s in shown], paths)
        for (path, expected), got in zip(cases, shown):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(got["v2"], expected)
        self.assertEqual(shown[-1], show(good)[0])


if __name__ == "__main__":
    unittest.main()
