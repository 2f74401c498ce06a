"""Attacks on the real marlitune-cli at every file call it makes, through an
LD_PRELOAD shim (tests/tools/faultshim.c): each call of each kind failed in
turn, the process killed just before it, a write's bytes changed on their
way; two users on the same files at once. After each, every file holds its
old bytes or its new ones, a file not written is named, nothing is left
beside the files, and plain `undo` puts every file back byte for byte. The
runs go one file at a time and with several files in flight: there the Nth
call is some file's, not always the same one's, so only what must hold
whichever it is is checked."""

import fcntl
import json
import os
import shutil
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import (CLI, RUN_TIMEOUT, CliTestCase, read_bytes, run_cli,  # noqa: E402
                         write_bytes)

SHIM = os.environ.get("MARLITUNE_FAULTSHIM", "")
VALUES = ["--title", "Attacked", "--artist", "Ärtist", "--album", "Album", "--comment", "x"]
# The kinds of file call a run makes, as the shim names them.
FAMILIES = ["open", "openat", "pread", "write", "pwrite", "fdatasync", "syncfs", "rename", "linkat",
            "ftruncate", "copy_file_range", "close", "flock", "fchmod", "fchown", "fsetxattr",
            "unlink"]
# One file at a time, every call; several files in flight, every other call
# (which file's call the Nth is varies between runs anyway).
JOBS = [([], 1), (["--jobs", "4"], 2)]


@unittest.skipUnless(SHIM and os.path.exists(SHIM), "the fault shim is not built")
class AttackTest(CliTestCase):
    maxDiff = 2000

    def setUp(self):
        super().setUp()
        self.music = os.path.join(self.tmp, "music")
        self.files = {
            "grows.mp3": read_bytes(self.fixture("small-v23.mp3", "x1")),
            "padded.mp3": read_bytes(self.fixture("padded-v24.mp3", "x2")),
            "untagged.mp3": read_bytes(self.fixture("plain.mp3", "x3")),
            "read-only.mp3": read_bytes(self.fixture("padded-v24.mp3", "x4")),
        }
        self.paths = [os.path.join(self.music, name) for name in self.files]
        self.reset()
        # The files as a clean run leaves them.
        self.assertEqual(run_cli("apply", *VALUES, *self.paths)[0], 0)
        self.new = {p: read_bytes(p) for p in self.paths}
        self.reset()

    def reset(self):
        """The files as before any run, and no journals."""
        shutil.rmtree(self.music, ignore_errors=True)
        shutil.rmtree(self.state, ignore_errors=True)
        os.makedirs(self.music)
        for name, data in self.files.items():
            write_bytes(os.path.join(self.music, name), data)
        os.chmod(os.path.join(self.music, "read-only.mp3"), 0o444)
        self.old = {p: (read_bytes(p), stat.S_IMODE(os.stat(p).st_mode)) for p in self.paths}

    def shim(self, *args, **fault):
        """marlitune-cli ARGS with the shim: (exit code, stdout, stderr)."""
        env = dict(os.environ, LD_PRELOAD=SHIM, FI_SCOPE=f"{self.music}:{self.state}",
                   **{f"FI_{k.upper()}": str(v) for k, v in fault.items()})
        proc = subprocess.run([CLI, *args], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=RUN_TIMEOUT)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode(errors="replace")

    def counts(self, *args):
        """How many calls of each kind a clean run of ARGS makes."""
        counts = os.path.join(self.tmp, "counts")
        if os.path.exists(counts):
            os.unlink(counts)
        self.assertEqual(self.shim(*args, counts=counts)[0], 0)
        found = {}
        with open(counts) as f:
            for line in f:
                family, count = line.split()
                found[family] = found.get(family, 0) + int(count)
        return found

    def holding(self, p):
        """What file `p` holds: "old", "halfway" (the run's ID3v1 block at the
        end, the old front: its first pass only), "new" or "broken"."""
        now, old = read_bytes(p), self.old[p][0]
        if now == old:
            return "old"
        if now == self.new[p]:
            return "new"
        audio_end = len(old) - 128 if old[-128:-125] == b"TAG" else len(old)
        return "halfway" if now == old[:audio_end] + self.new[p][-128:] else "broken"

    def check_whole(self, err, stopped=False):
        """Every file old or new; one that is not new is named (unless the
        run stopped before it); one that is old has its old mode; nothing
        beside the files."""
        for p in self.paths:
            state = self.holding(p)
            self.assertNotEqual(state, "broken", f"{p} is broken: {err}")
            if state == "old":
                if not stopped:
                    self.assertIn(p, err, f"{p} was not written and not named")
                self.assertEqual(stat.S_IMODE(os.stat(p).st_mode), self.old[p][1], p)
        self.assertEqual(sorted(os.listdir(self.music)), sorted(self.files))

    def check_named_when_not_put_back(self, code, err):
        """After a failed undo: a file it did not put back is named, unless
        it stopped before that file."""
        if "stopped" in err or "did not start" in err:
            return
        for p in self.paths:
            if self.holding(p) != "old":
                self.assertIn(p, err, f"{p} was not put back and not named")
                self.assertEqual(code, 1, err)

    def check_undone(self):
        """Plain undo (twice at most: a run and a failed undo of it) leaves
        every file as before the run, mode and all, and nothing beside the
        files: what a killed run left, its journal named (J5)."""
        for _ in range(2):
            code, out, err = run_cli("undo")
            if code == 1 and "there is no run to undo" in err:
                break
            self.assertEqual(code, 0, out + err)
        for p in self.paths:
            self.assertEqual(self.holding(p), "old", p)
            self.assertEqual(stat.S_IMODE(os.stat(p).st_mode), self.old[p][1], p)
        self.assertEqual(sorted(os.listdir(self.music)), sorted(self.files))

    def attack_each_call(self, args, action, check):
        """Fails (or kills at) each call of each kind in turn, with each of
        JOBS (ARGS' first word, then the jobs)."""
        for jobs, step in JOBS:
            command = [args[0], *jobs, *args[1:]]
            self.reset()
            counts = self.counts(*command)
            tried = 0
            for family in FAMILIES:
                for n in range(1, counts.get(family, 0) + 1, step):
                    with self.subTest(jobs=jobs, family=family, n=n):
                        self.reset()
                        code, out, err = self.shim(*command, func=family, n=n, **action)
                        tried += 1
                        check(code, out, err)
            self.assertGreater(tried, 50 // step)

    def test_a_failure_at_any_call_of_apply_leaves_every_file_old_or_new(self):
        def check(code, out, err):
            self.check_whole(err, stopped="stopped" in err or "did not start" in err)
            self.check_undone()
        self.attack_each_call(["apply", *VALUES, *self.paths], {"errno": "EIO"}, check)

    def test_a_kill_at_any_call_of_apply_is_taken_back_by_plain_undo(self):
        def check(code, out, err):
            self.assertEqual(code, -9)
            for p in self.paths:
                self.assertNotEqual(self.holding(p), "broken", p)
            self.check_undone()
        self.attack_each_call(["apply", *VALUES, *self.paths], {"action": "kill"}, check)

    def test_a_failure_or_kill_at_any_call_of_undo_is_finished_by_the_next(self):
        for jobs, step in JOBS:
            self.reset()
            self.assertEqual(run_cli("apply", *VALUES, *self.paths)[0], 0)
            counts = self.counts("undo", *jobs)
            self.assertGreater(sum(counts.get(family, 0) for family in FAMILIES), 50)
            # Files in flight: calls from more threads than the run's own.
            self.assertEqual(counts["threads"] > 1, bool(jobs))
            for action in ({"errno": "EIO"}, {"action": "kill"}):
                for family in FAMILIES:
                    for n in range(1, counts.get(family, 0) + 1, step):
                        with self.subTest(jobs=jobs, action=action, family=family, n=n):
                            self.reset()
                            self.assertEqual(run_cli("apply", *VALUES, *self.paths)[0], 0)
                            code, out, err = self.shim("undo", *jobs, func=family, n=n, **action)
                            for p in self.paths:
                                self.assertNotEqual(self.holding(p), "broken", p)
                            if "errno" in action:
                                # Not put back is named, and only that.
                                self.check_named_when_not_put_back(code, err)
                            # It never applies the run again: the next undo
                            # finishes it.
                            self.check_undone()

    def test_a_kill_at_any_call_of_redo_is_taken_back_by_plain_undo(self):
        for jobs, step in JOBS:
            self.reset()
            self.assertEqual(run_cli("apply", *VALUES, *self.paths)[0], 0)
            self.assertEqual(run_cli("undo")[0], 0)
            counts = self.counts("redo", *jobs)
            for family in FAMILIES:
                for n in range(1, counts.get(family, 0) + 1, step):
                    with self.subTest(jobs=jobs, family=family, n=n):
                        self.reset()
                        self.assertEqual(run_cli("apply", *VALUES, *self.paths)[0], 0)
                        self.assertEqual(run_cli("undo")[0], 0)
                        self.shim("redo", *jobs, func=family, n=n, action="kill")
                        for p in self.paths:
                            self.assertNotEqual(self.holding(p), "broken", p)
                        self.check_undone()

    # J6: a file counts as written only when it reads back as planned.
    def test_a_write_changed_on_its_way_is_caught_and_put_back(self):
        args = ["apply", *VALUES, *self.paths]
        for family in ("pwrite", "write"):
            counts = self.counts(*args)
            self.reset()
            for n in range(1, counts.get(family, 0) + 1):
                with self.subTest(family=family, n=n):
                    self.reset()
                    code, out, err = self.shim(*args, func=family, n=n, action="flip")
                    for p in self.paths:
                        state = self.holding(p)
                        self.assertNotEqual(state, "broken", f"{p} is broken: {err}")
                        if state == "old":
                            self.assertIn(p, err, f"{p} was not written and not named")
                    # A changed tag or block write is read back, put back and
                    # named; the files are whole for undo.
                    if family == "pwrite":
                        self.assertEqual(code, 1, out)
                        self.assertIn("did not read back as written", err)
                        self.check_undone()


class TwoUsersTest(CliTestCase):
    def test_a_file_another_run_holds_is_waited_for(self):
        paths = [self.fixture("padded-v24.mp3", f"{n}.mp3") for n in range(3)]
        before = read_bytes(paths[1])
        for command in (["apply", "--title", "Later", *paths], ["undo"]):
            with self.subTest(command[0]):
                now = read_bytes(paths[1])
                with open(paths[1], "rb") as held:
                    fcntl.flock(held, fcntl.LOCK_EX)
                    proc = subprocess.Popen([CLI, *command], stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                    time.sleep(0.5)
                    # It waits, says so, and has changed no file of the group.
                    self.assertIsNone(proc.poll())
                    self.assertEqual(read_bytes(paths[1]), now)
                    fcntl.flock(held, fcntl.LOCK_UN)
                    out, err = proc.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual(proc.returncode, 0, err)
                self.assertIn(b"waiting for another run to finish", err)
        self.assertEqual(read_bytes(paths[1]), before)

    def test_two_users_on_the_same_files_at_once_never_mix_a_file(self):
        paths = [self.fixture("small-v23.mp3" if n % 2 else "padded-v24.mp3", f"{n}.mp3")
                 for n in range(120)]
        procs = []
        for user in ("first", "second"):
            env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.tmp, f"state-{user}"))
            procs.append(subprocess.Popen([CLI, "apply", "--title", user, *paths], env=env,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        for proc in procs:
            out, err = proc.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual(proc.returncode, 0, err)
        # Each file has one run's block and the same run's tag, or the later
        # run's whole: never one run's block and the other's tag.
        code, out, err = run_cli("show", *paths)
        self.assertEqual(code, 0, err)
        for line in out.splitlines():
            shown = json.loads(line)
            self.assertEqual(shown["v1"]["Title"], shown["v2"]["Title"], shown["path"])


if __name__ == "__main__":
    unittest.main()
