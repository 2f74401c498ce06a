"""Several files in flight give the same run as one at a time: over a library
that mixes files written in place, files that grow, a read-only file, one
that is not an MP3 file, one that is gone and one named twice, a run with
--jobs 4 leaves every file byte for byte as --jobs 1 does, says the same,
records the same in its journal, and is taken back and applied again the
same way."""

import json
import os
import shutil
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import FIXTURES, CliTestCase, read_bytes, run_cli  # noqa: E402

VALUES = ["--title", "Flight", "--artist", "Ärtist", "--album", "Album", "--year", "2026"]
# The requests compared: each a way the run plans its files otherwise.
# A file named twice makes its entries share the file.
REQUESTS = {
    "both": (VALUES, False),
    "both, a file named twice": (VALUES, True),
    "keep": (["--keep", "--title", "Kept"], False),
    "numbered, times kept": (VALUES + ["--number", "--keep-mtime"], False),
    "v2 only": (VALUES + ["--no-v1"], False),
    "v1 only": (VALUES + ["--no-v2"], True),
    "no journal": (VALUES + ["--no-journal"], False),
    "no journal, a file named twice": (VALUES + ["--no-journal"], True),
    "keep, no journal": (["--keep", "--title", "Kept", "--no-journal"], True),
    "v2 only, no journal": (VALUES + ["--no-v1", "--no-journal"], True),
}
# The counts a run's record says, which must agree.
COUNTS = ("run", "kind", "files", "changed", "put_back", "left", "failed", "bytes", "state", "values")


class JobsTest(CliTestCase):
    def library(self, root):
        """A library of 40 files in `root`, and the paths a run is given."""
        sources = ["padded-v24.mp3", "small-v23.mp3", "plain.mp3", "v1-only.mp3",
                   os.path.join("covers", "v23-back-then-front.mp3")]
        paths = []
        for n in range(40):
            path = os.path.join(root, f"album{n % 3}", f"{n:02d}.mp3")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copyfile(os.path.join(FIXTURES, sources[n % len(sources)]), path)
            paths.append(path)
        os.chmod(paths[7], 0o444)
        shutil.copyfile(os.path.join(FIXTURES, "other", "tone.flac"), paths[12])
        return paths + [os.path.join(root, "gone.mp3")]

    def tree(self, root):
        """Every file under `root`: its bytes and its mode, by relative path."""
        found = {}
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, root)] = (
                    read_bytes(path), stat.S_IMODE(os.stat(path).st_mode))
        return found

    def times(self, root):
        """The modification time of every file under `root`."""
        return {os.path.join(folder, name): os.stat(os.path.join(folder, name)).st_mtime_ns
                for folder, _, names in os.walk(root) for name in names}

    def run_in(self, root, *args):
        """Runs marlitune-cli with `root`'s own journals; its output with the
        root's name taken out, and its runs as they are listed."""
        os.environ["XDG_STATE_HOME"] = os.path.join(root + "-state")
        code, out, err = run_cli(*args)
        _, listed, _ = run_cli("runs", "--json")
        runs = [{key: run.get(key) for key in COUNTS} for run in map(json.loads, listed.splitlines())]
        return code, out.replace(root, "ROOT"), err.replace(root, "ROOT"), runs

    def test_several_jobs_leave_every_file_and_say_all_as_one_job(self):
        for name, (request, twice) in REQUESTS.items():
            with self.subTest(request=name):
                results = {}
                for jobs in ("1", "4"):
                    root = os.path.join(self.tmp, name.replace(" ", "-").replace(",", ""),
                                        jobs)
                    paths = self.library(root)
                    if twice:
                        paths.append(paths[3])
                    before = self.tree(root)
                    times = self.times(root)
                    steps = [self.run_in(root, "apply", "--jobs", jobs, *request, *paths)]
                    if "--keep-mtime" in request:
                        self.assertEqual(self.times(root), times, f"--jobs {jobs}")
                    steps.append(self.tree(root))
                    if "--no-journal" not in request:
                        steps.append(self.run_in(root, "undo", "--jobs", jobs))
                        self.assertEqual(self.tree(root), before, f"--jobs {jobs}: undo")
                        steps.append(self.run_in(root, "redo", "--jobs", jobs))
                        steps.append(self.tree(root))
                    results[jobs] = steps
                one, four = results["1"], results["4"]
                for step, (a, b) in enumerate(zip(one, four)):
                    self.assertEqual(a, b, f"step {step} differs")
                # The run did write: the comparison is not of two runs that
                # failed alike.
                self.assertEqual(one[0][0], 1, one[0][2])  # the FLAC file and the gone one
                self.assertIn("not an MP3 file", one[0][2])
                self.assertNotEqual(one[1], before)
                if "--no-journal" not in request:
                    self.assertGreater(one[0][3][-1]["changed"], 30)


if __name__ == "__main__":
    unittest.main()
