"""Taking runs back: `apply` records each run before it changes a file, and
`undo` puts every file back byte for byte, from a finished run, an
interrupted one, or one killed at any moment."""

import hashlib
import json
import os
import random
import resource
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mutagen.id3 import APIC, ID3, TIT2, TPE1  # noqa: E402

from cli_support import (CLI, RUN_TIMEOUT, CliTestCase, frame, read_bytes,  # noqa: E402
                         run_cli, text_body, v24_tag_with_footer, write_bytes)

VALUES = ["--title", "Tïtle", "--artist", "Ärtist 日本", "--album", "Album",
          "--comment", "Undo me"]
SHIM = os.environ.get("MARLITUNE_FAULTSHIM", "")


def digest(path):
    return hashlib.sha256(read_bytes(path)).hexdigest()


def journals(state):
    folder = os.path.join(state, "marlitune")
    return sorted(n for n in os.listdir(folder) if n.endswith(".journal")) \
        if os.path.isdir(folder) else []


class UndoTest(CliTestCase):
    def starting_states(self):
        """(name, path) of files in the states a library holds."""
        files = [("no tag", self.fixture("plain.mp3", "none.mp3")),
                 ("ID3v1 only", self.fixture("v1-only.mp3")),
                 ("tag that must grow", self.fixture("small-v23.mp3")),
                 ("padded v2.4 and ID3v1", self.fixture("padded-v24.mp3"))]
        padded = self.fixture("plain.mp3", "padded-v23.mp3")
        tags = ID3()
        tags.add(TIT2(encoding=1, text="Old title"))
        tags.add(TPE1(encoding=0, text="Old artist"))
        tags.save(padded, v2_version=3, padding=lambda info: 5000)
        files.append(("padded v2.3", padded))
        picture = self.fixture("plain.mp3", "picture-footer.mp3")
        apic = b"\x00image/png\x00\x03cover\x00" + bytes(range(256)) * 40
        write_bytes(picture, v24_tag_with_footer(
            frame("TIT2", text_body("Old", 3), version=4) + frame("APIC", apic, version=4))
            + read_bytes(picture))
        files.append(("v2.4 with a picture and a footer", picture))
        readonly = self.fixture("small-v23.mp3", "read-only.mp3")
        os.chmod(readonly, 0o444)
        files.append(("read-only", readonly))
        return files

    def test_run_then_undo_puts_every_file_back_byte_for_byte(self):
        files = self.starting_states()
        paths = [path for _, path in files]
        before = {path: (digest(path), stat.S_IMODE(os.stat(path).st_mode)) for path in paths}
        # The first file given twice.
        code, out, err = run_cli("apply", *VALUES, *paths, paths[0])
        self.assertEqual((code, err), (0, ""), out)
        self.assertIn("run 1", out)
        for name, path in files:
            self.assertNotEqual(digest(path), before[path][0], name)
        after = {path: digest(path) for path in paths}

        code, out, err = run_cli("undo")
        self.assertEqual((code, err), (0, ""), out)
        self.assertIn(f"Put back {len(files)} of {len(files)} files; run 2.", out)
        for name, path in files:
            with self.subTest(name):
                self.assertEqual(digest(path), before[path][0])
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), before[path][1])
        self.assertEqual(journals(self.state), ["run-000001.journal", "run-000002.journal"])

        # An undo is not taken back by undo: redo applies its run again.
        code, _, err = run_cli("undo", "2")
        self.assertEqual(code, 1)
        self.assertIn("run 2 is an undo; 'marlitune-cli redo 1' applies run 1 again", err)
        code, out, err = run_cli("redo")
        self.assertEqual((code, err), (0, ""), out)
        self.assertIn(f"Applied again to {len(files)} of {len(files)} files; run 3.", out)
        for name, path in files:
            self.assertEqual(digest(path), after[path], name)
        # A redo is a run: undo takes it back, and then there is nothing left.
        code, out, err = run_cli("undo")
        self.assertEqual((code, err), (0, ""), out)
        self.assertIn(f"Put back {len(files)} of {len(files)} files; run 4.", out)
        for name, path in files:
            with self.subTest(name):
                self.assertEqual(digest(path), before[path][0])
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), before[path][1])
        code, _, err = run_cli("undo")
        self.assertEqual(code, 1)
        self.assertIn("there is no run to undo", err)
        # Run 1 named again: nothing of it is left to put back.
        code, out, err = run_cli("undo", "1")
        self.assertEqual((code, err), (0, ""), out)
        self.assertIn(f"Put back 0 of 0 files; {len(files)} already as before it", out)
        self.assertEqual(run_cli("undo", "9")[0], 1)

    def test_a_file_changed_since_the_run_is_left_alone_and_named(self):
        changed = self.fixture("small-v23.mp3", "changed.mp3")
        kept = self.fixture("padded-v24.mp3", "kept.mp3")
        gone = self.fixture("plain.mp3", "gone.mp3")
        kept_before = digest(kept)
        self.assertEqual(run_cli("apply", *VALUES, changed, kept, gone)[0], 0)
        with open(changed, "ab") as f:
            f.write(b"appended by another program")
        changed_now = digest(changed)
        os.unlink(gone)

        code, out, err = run_cli("undo")
        self.assertEqual(code, 1, err)
        self.assertIn("Put back 1 of 3 files; 2 could not be", out)
        self.assertIn(f"{changed}: changed since the run: left as it is", err)
        self.assertIn(f"{gone}: cannot open: No such file or directory", err)
        self.assertEqual(digest(changed), changed_now)
        self.assertEqual(digest(kept), kept_before)

    def test_undo_follows_no_path_to_another_file(self):
        a = self.fixture("padded-v24.mp3", "a.mp3")
        b = self.fixture("small-v23.mp3", "b.mp3")
        elsewhere = self.fixture("padded-v24.mp3", "elsewhere.mp3")
        self.assertEqual(run_cli("apply", *VALUES, a, b)[0], 0)
        written_a = read_bytes(a)
        # a.mp3 becomes a link to another file that holds the same bytes; b.mp3
        # is replaced by a copy of itself (another file, the same bytes).
        write_bytes(elsewhere, written_a)
        os.unlink(a)
        os.symlink(elsewhere, a)
        copy = read_bytes(b)
        os.rename(b, b + ".aside")  # kept, so its inode is not given again
        write_bytes(b, copy)
        code, out, err = run_cli("undo")
        self.assertEqual(code, 1, out)
        self.assertIn(f"{a}: a symbolic link stands where the file was: left as it is", err)
        self.assertIn(f"{b}: another file has its name now: left as it is", err)
        self.assertEqual(read_bytes(elsewhere), written_a)
        self.assertEqual(read_bytes(b), copy)

    def test_runs_go_in_groups_the_descriptor_limit_allows(self):
        paths = [self.fixture("plain.mp3", f"{n}.mp3") for n in range(60)]
        before = [digest(p) for p in paths]

        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))
        for command in (["apply", *VALUES, *paths], ["undo"], ["redo"], ["undo"]):
            proc = subprocess.run([CLI, *command], capture_output=True, timeout=RUN_TIMEOUT,
                                  preexec_fn=few_descriptors)
            self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual([digest(p) for p in paths], before)

    def test_journals_keep_no_padding_and_an_undo_no_second_copy_of_the_tags(self):
        picture = b"\x00image/jpeg\x00\x03\x00" + random.Random(7).randbytes(2_000_000)
        paths = []
        for n in range(6):
            path = self.fixture("plain.mp3", f"{n}.mp3")
            tags = ID3()
            tags.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=picture[13:]))
            tags.save(path, v2_version=3, padding=lambda info: 500_000)
            paths.append(path)
        self.assertEqual(run_cli("apply", *VALUES, *paths)[0], 0)
        self.assertEqual(run_cli("undo")[0], 0)
        sizes = [os.path.getsize(os.path.join(self.state, "marlitune", name))
                 for name in journals(self.state)]
        # Each picture once, without the padding behind it; the undo's
        # journal holds sums, not tags.
        self.assertLess(sizes[0], 6 * (2_000_000 + 100_000))
        self.assertGreater(sizes[0], 6 * 2_000_000)
        self.assertLess(sizes[1], 100_000)

    def test_a_run_that_changes_nothing_leaves_no_journal(self):
        gone = os.path.join(self.tmp, "gone.mp3")
        code, out, err = run_cli("apply", *VALUES, gone)
        self.assertEqual(code, 1)
        self.assertNotIn("run 1", out)
        self.assertEqual(journals(self.state), [])

    def test_dry_run_changes_nothing_and_says_what_would_go_back(self):
        a = self.fixture("small-v23.mp3", "a.mp3")
        b = self.fixture("plain.mp3", "b.mp3")
        self.assertEqual(run_cli("apply", *VALUES, a, b)[0], 0)
        after = [digest(a), digest(b)]
        with open(b, "ab") as f:
            f.write(b"x")
        after[1] = digest(b)
        code, out, err = run_cli("undo", "--dry-run")
        self.assertEqual(code, 1, err)
        self.assertEqual(out.splitlines(), [
            f"{a}: goes back", f"{b}: left alone: changed since the run",
            "Dry run: would put back 1 of 2 files; nothing was changed."])
        self.assertEqual([digest(a), digest(b)], after)
        self.assertEqual(journals(self.state), ["run-000001.journal"])

    def test_runs_lists_what_each_kept_run_did(self):
        a = self.fixture("small-v23.mp3", "a.mp3")
        self.assertEqual(run_cli("apply", "--v2-title", "T", "--no-v1", a)[0], 0)
        self.assertEqual(run_cli("undo")[0], 0)
        code, out, err = run_cli("runs", "--json")
        self.assertEqual((code, err), (0, ""))
        runs = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([(r["run"], r["kind"], r["files"], r["changed"], r["state"])
                          for r in runs],
                         [(1, "apply", 1, 1, "undone"), (2, "undo", 1, 1, "finished")])
        self.assertEqual(runs[1]["of_run"], 1)
        self.assertEqual(runs[0]["values"], 'ID3v2: Title "T"')
        self.assertEqual(runs[1]["values"], "undo of run 1")
        self.assertEqual(runs[0]["folder"], os.getcwd())
        self.assertGreater(runs[0]["bytes"], 100)
        code, out, _ = run_cli("runs")
        self.assertEqual(code, 0)
        self.assertRegex(out, r"^1  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  apply  1 file changed  "
                              r"[\d.]+ (B|KiB)  undone  .*\n    ID3v2: Title \"T\"\n2  ")

    def test_journals_are_kept_for_the_last_twenty_runs(self):
        a = self.fixture("plain.mp3", "a.mp3")
        for n in range(23):
            self.assertEqual(run_cli("apply", "--title", str(n), a)[0], 0)
        kept = journals(self.state)
        self.assertEqual(len(kept), 20)
        self.assertEqual((kept[0], kept[-1]), ("run-000004.journal", "run-000023.journal"))

    def test_a_journal_that_cannot_be_written_stops_the_run_before_any_file_changes(self):
        a = self.fixture("small-v23.mp3", "a.mp3")
        before = digest(a)
        os.makedirs(self.state)
        # The state folder cannot take the journal: a file stands where the
        # journal folder should be.
        write_bytes(os.path.join(self.state, "marlitune"), b"not a folder")
        code, out, err = run_cli("apply", *VALUES, a)
        self.assertEqual(code, 1, out)
        self.assertIn("Wrote ID3v1 and ID3v2 to 0 of 1 file.", out)
        self.assertRegex(err, r"the run did not start: .*marlitune")
        self.assertEqual(digest(a), before)
        # Without a journal the run goes, and leaves nothing to undo.
        os.unlink(os.path.join(self.state, "marlitune"))
        self.assertEqual(run_cli("apply", "--no-journal", *VALUES, a)[0], 0)
        self.assertNotEqual(digest(a), before)
        self.assertEqual(journals(self.state), [])

    def test_a_torn_journal_undoes_the_files_recorded_before_the_tear(self):
        paths = [self.fixture("small-v23.mp3", f"{n}.mp3") for n in range(3)]
        before = [digest(p) for p in paths]
        # The records of what became of each file, and the run's end.
        last_records = 3 * 26 + 10
        for cut, restored in [(last_records, 3), (last_records + 5, 2)]:
            with self.subTest(cut=cut):
                code, out, _ = run_cli("apply", *VALUES, *paths)
                self.assertEqual(code, 0)
                after = [digest(p) for p in paths]
                run = out.splitlines()[0].rstrip(".").split("run ")[-1]
                journal = os.path.join(self.state, "marlitune", f"run-{int(run):06}.journal")
                data = read_bytes(journal)
                # A crash: the end of the journal never reached the disk;
                # with 5 bytes more, neither did the last file's record.
                write_bytes(journal, data[:len(data) - cut])
                code, out, err = run_cli("undo", run)
                self.assertEqual((code, err), (0, ""), out)
                self.assertIn(f"Put back {restored} of {restored} files", out)
                self.assertEqual([digest(p) for p in paths],
                                 before[:restored] + after[restored:])
                write_bytes(paths[2], read_bytes(self.fixture("small-v23.mp3", "orig.mp3")))

    def test_two_runs_at_once_take_turns(self):
        paths = [self.fixture("plain.mp3", f"{n}.mp3") for n in range(150)]
        first = subprocess.Popen([CLI, "apply", "--title", "First", *paths],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Wait until it holds the lock (its journal exists).
        deadline = time.time() + RUN_TIMEOUT
        while not journals(self.state) and time.time() < deadline:
            time.sleep(0.002)
        code, out, err = run_cli("apply", "--no-wait", "--title", "Second", *paths)
        first_out, first_err = first.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual(first.returncode, 0, first_err)
        if code == 0:
            self.skipTest("the first run ended before the second began")
        self.assertEqual(code, 1)
        self.assertIn("the run did not start: another run is in progress", err)
        self.assertIn("to 0 of 150 files", out)

        # Waiting, the second run goes after the first: every file gets its values.
        first = subprocess.Popen([CLI, "apply", "--title", "First", *paths],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        while len(journals(self.state)) < 2 and time.time() < deadline:
            time.sleep(0.002)
        code, out, err = run_cli("apply", "--title", "Second", *paths)
        first.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual(code, 0, err)
        shown = [json.loads(line) for line in run_cli("show", *paths)[1].splitlines()]
        self.assertEqual({(s["v1"]["Title"], s["v2"]["Title"]) for s in shown},
                         {("Second", "Second")})

    def test_an_interrupted_run_stops_after_the_file_in_hand(self):
        paths = [self.fixture("small-v23.mp3", f"{n}.mp3") for n in range(2000)]
        before = {p: digest(p) for p in paths}
        for sig, status in [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 143)]:
            with self.subTest(sig.name):
                runs = len(journals(self.state))
                proc = subprocess.Popen([CLI, "apply", *VALUES, *paths],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # Once the run has begun (its journal is there).
                deadline = time.time() + RUN_TIMEOUT
                while len(journals(self.state)) == runs and time.time() < deadline:
                    time.sleep(0.001)
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=RUN_TIMEOUT)
                if proc.returncode == 0:
                    self.skipTest("the run ended before the signal")
                self.assertEqual(proc.returncode, status, err)
                self.assertIn(b"(interrupted).", out)
                self.assertEqual(os.listdir(self.tmp), [n for n in os.listdir(self.tmp)
                                                        if not n.startswith(".")])
                # Every file whole: as before the run, or as the run leaves it.
                # A run stopped before it changed a file leaves no journal.
                if len(journals(self.state)) > runs:
                    code, _, _ = run_cli("undo")
                    self.assertEqual(code, 0)
                self.assertEqual({p: digest(p) for p in paths}, before)


@unittest.skipUnless(SHIM and os.path.exists(SHIM), "the fault shim is not built")
class InFlightTest(CliTestCase):
    KINDS = ["padded-v24.mp3", "small-v23.mp3", "plain.mp3", "v1-only.mp3"]

    def undo_of_a_changed_library(self, jobs):
        """Applies a run to files of every kind, changes some of them since,
        and undoes it with `jobs` files in flight, a few descriptors making
        several groups: what it printed, what it left and the runs listed,
        with its folder's name as "M", and the threads that made its calls."""
        music = os.path.join(self.tmp, f"m{jobs}")  # the same length for every jobs
        os.environ["XDG_STATE_HOME"] = os.path.join(self.tmp, f"s{jobs}")
        paths = [self.fixture(self.KINDS[n % 4], f"f{n:02}.mp3", folder=f"m{jobs}")
                 for n in range(24)]
        for p in paths[4::5]:
            os.chmod(p, 0o444)
        before = {p: read_bytes(p) for p in paths}
        self.assertEqual(run_cli("apply", *VALUES, *paths)[0], 0)
        with open(paths[3], "ab") as f:
            f.write(b"changed since")
        os.unlink(paths[8])
        copy = read_bytes(paths[13])
        os.rename(paths[13], paths[13] + ".aside")  # its inode is not given again
        write_bytes(paths[13], copy)
        write_bytes(paths[18], before[paths[18]])  # as before already

        counts = os.path.join(self.tmp, f"counts{jobs}")
        proc = subprocess.run(
            [CLI, "undo", "--jobs", str(jobs)], capture_output=True, timeout=RUN_TIMEOUT,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (30, 30)),
            env=dict(os.environ, LD_PRELOAD=SHIM, FI_SCOPE=music, FI_COUNTS=counts))
        with open(counts) as f:
            threads = [int(line.split()[1]) for line in f if line.startswith("threads ")]
        code, out, err = run_cli("runs", "--json")
        self.assertEqual(code, 0, err)
        runs = [{k: v for k, v in json.loads(line).items() if k != "started"}
                for line in out.splitlines()]
        left = {n: (read_bytes(os.path.join(music, n)), os.stat(os.path.join(music, n)).st_mode)
                for n in sorted(os.listdir(music))}
        said = (proc.returncode, proc.stdout.decode().replace(music, "M"),
                proc.stderr.decode().replace(music, "M"))
        return said, left, runs, threads

    def test_files_in_flight_leave_what_one_at_a_time_leaves(self):
        one = self.undo_of_a_changed_library(1)
        four = self.undo_of_a_changed_library(4)
        code, out, err = one[0]
        self.assertEqual(code, 1, err)
        self.assertIn("Put back 20 of 23 files; 3 could not be; 1 already as before it", out)
        # Named in the list's order.
        self.assertEqual([line.split(": ")[1] for line in err.splitlines()],
                         ["M/f03.mp3", "M/f08.mp3", "M/f13.mp3"])
        self.assertEqual([(r["kind"], r["state"], r["put_back"], r["left"]) for r in one[2]],
                         [("apply", "partly undone", 0, 0), ("undo", "finished", 1, 2)])
        # The same words, the same bytes and modes, the same journals.
        self.assertEqual(four[:3], one[:3])
        self.assertEqual(one[3], [1])
        self.assertGreater(four[3][0], 1)


class KillTest(CliTestCase):
    TRIALS = 40

    def test_a_run_killed_at_any_moment_is_undone_whole(self):
        rng = random.Random(20261213)
        audio = rng.randbytes(1_000_000)
        paths = []
        for n in range(60):
            grow = self.fixture("small-v23.mp3", f"grow{n}.mp3")
            write_bytes(grow, read_bytes(grow) + audio)
            paths += [grow, self.fixture("padded-v24.mp3", f"fit{n}.mp3")]
        original = {p: read_bytes(p) for p in paths}

        def run():
            return subprocess.Popen([CLI, "apply", *VALUES, *paths],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # How long a whole run takes here: the kills fall anywhere in it.
        start = time.monotonic()
        self.assertEqual(run().wait(timeout=RUN_TIMEOUT), 0)
        length = time.monotonic() - start
        written = {p: read_bytes(p) for p in paths}
        self.assertEqual(run_cli("undo")[0], 0)
        killed_midway = 0
        # A loaded machine may stretch a run otherwise than the first one
        # measured: a few more trials, until one kill strikes midway.
        for trial in range(3 * self.TRIALS):
            if trial >= self.TRIALS and killed_midway:
                break
            with self.subTest(trial=trial):
                for name in journals(self.state):
                    os.unlink(os.path.join(self.state, "marlitune", name))
                for p in paths:
                    write_bytes(p, original[p])
                proc = run()
                time.sleep(rng.uniform(0.1 * length, length))
                proc.kill()
                proc.wait(timeout=RUN_TIMEOUT)
                # No copy of a file is left beside it, named or hidden.
                self.assertEqual(sorted(n for n in os.listdir(self.tmp) if n.endswith(".mp3")
                                        or n.startswith(".")),
                                 sorted(os.path.basename(p) for p in paths))
                # Killed while it changed files: some are neither as before
                # nor as the run leaves them (its first pass done), or some
                # are one and some the other.
                states = {"before" if read_bytes(p) == original[p] else
                          "after" if read_bytes(p) == written[p] else "halfway" for p in paths}
                if len(states) > 1 or states == {"halfway"}:
                    killed_midway += 1
                if journals(self.state):
                    code, out, err = run_cli("undo")
                    self.assertEqual(code, 0, err)
                for p in paths:
                    self.assertEqual(read_bytes(p), original[p], p)
        # Some kills must have struck while files were being changed.
        self.assertGreater(killed_midway, 0)


if __name__ == "__main__":
    unittest.main()
