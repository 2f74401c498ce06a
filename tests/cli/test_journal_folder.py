"""The journal folder as `apply` meets it: only the user's own folder and
journals are used, root with another user's HOME keeps to its own folder,
and a folder that cannot take the run's journal stops the run before any
file changes, in one line that names it and says why."""

import hashlib
import os
import pwd
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import CLI, RUN_TIMEOUT, CliTestCase, run_cli  # noqa: E402

NOBODY = pwd.getpwnam("nobody")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def snapshot(root):
    """Everything under `root`, links not followed: type and permissions,
    owner, and what a file holds or a link names."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if os.path.islink(path):
                held = os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    held = f.read()
            else:
                held = None
            seen[path] = (st.st_mode, st.st_uid, held)
    return seen


def run(command, env=None):
    proc = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=RUN_TIMEOUT, env=env)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def as_nobody(*args):
    return run(["setpriv", f"--reuid={NOBODY.pw_uid}", f"--regid={NOBODY.pw_gid}",
                "--clear-groups", CLI, *args])


class JournalFolderTest(CliTestCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.state, "marlitune")

    def needs_root(self, why):
        if os.geteuid() != 0:
            self.skipTest(f"needs root {why}")

    def test_an_unprivileged_user_is_refused_a_folder_it_cannot_list_or_does_not_own(self):
        # Root may list and write any folder: the user the rules are about
        # is an ordinary one.
        self.needs_root("to run the tool as another user")
        os.chmod(self.tmp, 0o755)
        os.chown(self.tmp, NOBODY.pw_uid, NOBODY.pw_gid)
        # Its own folder, made for it alone, serves it.
        song = self.fixture("small-v23.mp3")
        os.chown(song, NOBODY.pw_uid, NOBODY.pw_gid)
        before = digest(song)
        self.assertEqual(as_nobody("apply", "--title", "T", song)[0], 0)
        self.assertEqual(as_nobody("undo")[0], 0)
        self.assertEqual(digest(song), before)
        for path in (self.state, self.folder, os.path.join(self.folder, "run-000002.journal")):
            st = os.lstat(path)
            self.assertEqual((st.st_uid, st.st_mode & 0o777),
                             (NOBODY.pw_uid, 0o700 if os.path.isdir(path) else 0o600), path)
        for name, owner, mode, refusal in [
                ("cannot be listed", NOBODY.pw_uid, 0o300, "cannot be listed: Permission denied"),
                ("another user's", 0, 0o755, "is owned by user 0")]:
            with self.subTest(name):
                shutil.rmtree(self.state, ignore_errors=True)
                song = self.fixture("small-v23.mp3")
                os.chown(song, NOBODY.pw_uid, NOBODY.pw_gid)
                before = digest(song)
                os.makedirs(self.folder)
                os.chown(self.state, NOBODY.pw_uid, NOBODY.pw_gid)
                os.chown(self.folder, owner, NOBODY.pw_gid)
                os.chmod(self.folder, mode)
                code, out, err = as_nobody("apply", "--title", "T", song)
                self.assertEqual(code, 1, out)
                self.assertEqual(err, "marlitune-cli: the run did not start: the journal "
                                      f"folder {self.folder} {refusal}\n")
                self.assertEqual(out, "Wrote ID3v1 and ID3v2 to 0 of 1 file.\n")
                self.assertEqual(digest(song), before)
                self.assertEqual(os.listdir(self.folder), [])

    def test_a_folder_or_journal_not_the_users_own_is_refused_and_left_alone(self):
        def folder_link(folder, journal):
            real = folder + ".real"
            os.rename(folder, real)
            os.symlink(real, folder)

        def journal_link(folder, journal):
            elsewhere = os.path.join(folder, "..", "elsewhere.journal")
            os.rename(journal, elsewhere)
            os.symlink(elsewhere, journal)

        # How the folder or its journal of run 1 is forged, and what the
        # refusal says of it.
        cases = [
            ("the folder is a symbolic link", folder_link,
             "the journal folder {folder} is a symbolic link"),
            ("the folder is writable by others", lambda folder, _: os.chmod(folder, 0o777),
             "the journal folder {folder} is writable by others"),
            ("a journal is a symbolic link to a file elsewhere", journal_link,
             "the run journal {journal} is a symbolic link"),
        ]
        if os.geteuid() == 0:  # root too: only root can give a file away
            cases += [
                ("the folder is another user's",
                 lambda folder, _: os.chown(folder, NOBODY.pw_uid, -1),
                 "the journal folder {folder} is owned by user %d" % NOBODY.pw_uid),
                ("a journal is another user's",
                 lambda _, journal: os.chown(journal, NOBODY.pw_uid, -1),
                 "the run journal {journal} is owned by user %d" % NOBODY.pw_uid),
            ]
        for n, (name, forge, refusal) in enumerate(cases):
            with self.subTest(name):
                place = os.path.join(self.tmp, str(n))
                os.environ["XDG_STATE_HOME"] = os.path.join(place, "state")
                folder = os.path.join(place, "state", "marlitune")
                journal = os.path.join(folder, "run-000001.journal")
                song = self.fixture("small-v23.mp3", folder=str(n))
                self.assertEqual(run_cli("apply", "--title", "First", song)[0], 0)
                forge(folder, journal)
                before = snapshot(place)
                code, out, err = run_cli("apply", "--title", "Second", song)
                self.assertEqual(code, 1, out)
                self.assertEqual(err, "marlitune-cli: the run did not start: "
                                      + refusal.format(folder=folder, journal=journal) + "\n")
                self.assertEqual(snapshot(place), before)

    def test_root_with_another_users_home_keeps_its_journals_in_its_own_folder(self):
        self.needs_root("to run as root with another user's HOME")
        root_home = pwd.getpwuid(0).pw_dir
        if run(["unshare", "--mount", "true"])[0] != 0 or not os.path.isdir(root_home):
            self.skipTest("cannot give root a home of its own for the test (unshare)")
        own = os.path.join(root_home, ".local", "state", "marlitune")
        # The program, where mounting over root's home does not hide it (a
        # checkout may lie there).
        cli = shutil.copy(CLI, os.path.join(self.tmp, "marlitune-cli"))
        for variable in ("HOME", "XDG_STATE_HOME"):
            with self.subTest(variable):
                # Another user's home with their own state folder, and a
                # stand-in for root's home, mounted over it for the run only.
                home = os.path.join(self.tmp, variable, "home")
                user_state = os.path.join(home, ".local", "state")
                os.makedirs(user_state)
                for path in (home, os.path.dirname(user_state), user_state):
                    os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)
                stand_in = os.path.join(self.tmp, variable, "root")
                os.makedirs(stand_in, mode=0o700)
                env = dict(os.environ, HOME=home)
                env.pop("XDG_STATE_HOME")
                if variable == "XDG_STATE_HOME":
                    env["XDG_STATE_HOME"] = user_state

                def as_root_with_their_home(*args):
                    return run(["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                                'mount --bind "$1" "$2"; shift 2; exec "$@"', "sh",
                                stand_in, root_home, cli, *args], env)

                song = self.fixture("small-v23.mp3", f"{variable}.mp3")
                before = digest(song)
                theirs = snapshot(home)
                note = (f"marlitune-cli: running as root with another user's {variable}: "
                        f"the run journals are in {own}\n")
                code, out, err = as_root_with_their_home("apply", "--title", "T", song)
                self.assertEqual((code, err), (0, note), out)
                self.assertNotEqual(digest(song), before)
                journal = os.path.join(stand_in, ".local", "state", "marlitune",
                                       "run-000001.journal")
                self.assertEqual(os.lstat(journal).st_uid, 0)
                code, out, err = as_root_with_their_home("undo")
                self.assertEqual((code, err), (0, note), out)
                self.assertEqual(digest(song), before)
                self.assertEqual(snapshot(home), theirs)

                # Root's own home, not root's: nothing is made anywhere.
                shutil.rmtree(os.path.join(stand_in, ".local"))
                os.chown(stand_in, NOBODY.pw_uid, NOBODY.pw_gid)
                code, out, err = as_root_with_their_home("apply", "--title", "T", song)
                self.assertEqual(code, 1, out)
                self.assertEqual(err, "marlitune-cli: the run did not start: running as root "
                                      f"with another user's {variable}, and root's own journal "
                                      f"folder {own} lies in a folder owned by user "
                                      f"{NOBODY.pw_uid}\n")
                self.assertEqual(digest(song), before)
                self.assertEqual(os.listdir(stand_in), [])
                self.assertEqual(snapshot(home), theirs)

    def test_a_file_system_without_room_stops_the_run_before_its_first_file(self):
        self.needs_root("to mount a small file system")
        small = os.path.join(self.tmp, "small")
        os.makedirs(small)
        if run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small])[0] != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(run, ["umount", small])
        os.environ["XDG_STATE_HOME"] = os.path.join(small, "state")
        folder = os.path.join(small, "state", "marlitune")
        cases = [
            ("room for the journal but not for the run's last records", 32 << 10,
             rf"the journal folder {re.escape(folder)} has no room for the run's journal: "
             r"\d+ KiB needed, \d+ KiB free"),
            ("no room at all", 0,
             rf"the run journal {re.escape(folder)}/run-000001\.journal cannot be written: "
             "No space left on device"),
        ]
        for name, leave, refusal in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(small, "state"), ignore_errors=True)
                filler = os.path.join(small, "filler")
                if os.path.exists(filler):
                    os.unlink(filler)
                room = os.statvfs(small)
                with open(filler, "wb") as f:
                    try:
                        f.write(b"x" * max(room.f_bfree * room.f_frsize - leave, 0))
                        f.flush()
                    except OSError:
                        pass  # full
                songs = [self.fixture("small-v23.mp3", f"{n}.mp3") for n in range(3)]
                before = [digest(song) for song in songs]
                code, out, err = run_cli("apply", "--title", "T", *songs)
                self.assertEqual(code, 1, out)
                self.assertRegex(err, rf"^marlitune-cli: the run did not start: {refusal}\n$")
                self.assertEqual([digest(song) for song in songs], before)
                self.assertEqual(os.listdir(folder), ["run.lock"])


if __name__ == "__main__":
    unittest.main()
