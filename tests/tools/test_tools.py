"""The oracle tools themselves: mutagen_show and taglib_show read well-formed
tags alike, oracle-table tabulates them and writes files with the taggers."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mutagen_show  # noqa: E402

FIXTURES = os.path.join(HERE, "..", "fixtures")
TAGLIB_SHOW = os.environ.get("TAGLIB_SHOW", "")
CLI = os.environ.get("MARLITUNE_CLI", "")
TABLE = os.path.join(HERE, "oracle-table")
TIMEOUT = 120

# Tags every reader reads the same way; between them they hold all fields,
# 2.2, 2.3 and 2.4 frames, several comments and an ID3v1 block.
WELL_FORMED = ["padded-v24.mp3", "small-v23.mp3", "lying/v22-comments.mp3",
               "lying/v23-comments.mp3", "lying/v24-ext-header.mp3"]


def taglib_show(paths):
    out = subprocess.run([TAGLIB_SHOW, *paths], capture_output=True, check=True,
                         timeout=TIMEOUT).stdout.decode("utf-8")
    return [json.loads(line) for line in out.splitlines()]


class OracleToolsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        for program in (TAGLIB_SHOW, CLI):
            if not program or not os.access(program, os.X_OK):
                raise AssertionError("TAGLIB_SHOW and MARLITUNE_CLI must name built programs")

    def test_mutagen_and_taglib_read_well_formed_tags_alike(self):
        paths = [os.path.join(FIXTURES, name) for name in WELL_FORMED]
        for path, by_taglib in zip(paths, taglib_show(paths)):
            with self.subTest(os.path.basename(path)):
                by_mutagen = mutagen_show.read(path)
                self.assertEqual(by_taglib["path"], path)
                self.assertTrue(by_mutagen["v2"]["title"])
                for key in ("v2", "v1"):
                    m, t = by_mutagen[key], by_taglib[key]
                    if m is not None:
                        # The raw genre text is not alike: TagLib's is after
                        # its reading of "(n)", mutagen's before.
                        m, t = dict(m, tcon=None), dict(t, tcon=None)
                    self.assertEqual(m, t, key)
        self.assertEqual(len(mutagen_show.read(paths[2])["v2"]["comments"]), 3)

    def test_table_has_a_row_per_file_and_field(self):
        files = [os.path.join(FIXTURES, "lying", name)
                 for name in ("v23-footer-flag.mp3", "v24-ext-header.mp3")]
        out = subprocess.run(
            [TABLE, "--taglib", TAGLIB_SHOW, "--ours", CLI, "--readers", "mutagen,TagLib,ours",
             "--fields", "title,comment", *files],
            capture_output=True, check=True, timeout=TIMEOUT).stdout.decode("utf-8")
        rows = [[cell.strip() for cell in line.strip("|").split("|")]
                for line in out.splitlines() if line.startswith("| v2")]
        self.assertEqual([row[:2] for row in rows], [
            ["v23-footer-flag.mp3", "title"], ["v23-footer-flag.mp3", "comment"],
            ["v24-ext-header.mp3", "title"], ["v24-ext-header.mp3", "comment"]])
        # mutagen refuses the 2.3 header with a footer flag, TagLib reads it.
        self.assertEqual(rows[0][2:], ["error", '"Title"', '"Title"', "oracles differ"])
        self.assertEqual(rows[3][2:], ['"Comment"'] * 3 + [""])
        self.assertIn("invalid flags", out)

    def test_write_makes_a_file_per_tagger_and_value(self):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([TABLE, "--taglib", TAGLIB_SHOW, "--write", folder,
                            "--genre", "Blues", "--comment", "one: two"],
                           capture_output=True, check=True, timeout=TIMEOUT)
            written = sorted(f for f in os.listdir(folder) if f.endswith(".mp3"))
            self.assertIn("mid3v2-genre-1.mp3", written)
            self.assertEqual(len(written) % 2, 0)
            for name in written:
                with self.subTest(name):
                    v2 = mutagen_show.read(os.path.join(folder, name))["v2"]
                    if "-genre-" in name:
                        self.assertEqual(v2["genre"], "Blues")
                    elif not name.startswith("id3v2-"):  # id3v2 splits at ":"
                        self.assertEqual(v2["comment"], "one: two")


if __name__ == "__main__":
    unittest.main()
