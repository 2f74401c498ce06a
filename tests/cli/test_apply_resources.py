"""`marlitune-cli apply` where the system runs short or another program
writes: a low descriptor limit, a nearly full disk, and a file that another
process appends to while its tag grows."""

import os
import resource
import shutil
import signal
import subprocess
import sys
import textwrap
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_support import (CLI, RUN_TIMEOUT, CliTestCase, audio_of,  # noqa: E402
                         empty_tag, id3v2_size, read_bytes, show, write_bytes)


def run_apply(*args, nofile=None):
    """Runs `marlitune-cli apply`, with at most `nofile` descriptors when
    given; returns (exit code, stdout, stderr)."""
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
    proc = subprocess.run([CLI, "apply", *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=RUN_TIMEOUT,
                          preexec_fn=limit if nofile else None)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def audio(size, seed=0):
    """`size` bytes standing in for audio: never "ID3" or "TAG"."""
    pattern = bytes(0x80 + (i * 37 + seed) % 0x7F for i in range(4096))
    return (pattern * (size // len(pattern) + 1))[:size]


class DescriptorLimitTest(CliTestCase):

    def test_many_growing_files_under_a_low_descriptor_limit_are_all_written(self):
        # Each file that grows keeps its new file open until its group is
        # flushed; 140 of them need more descriptors than the 40 allowed.
        folder = os.path.join(self.tmp, "many")
        os.makedirs(folder)
        plain = read_bytes(self.fixture("plain.mp3"))
        paths = [os.path.join(folder, f"{i:03}.mp3") for i in range(140)]
        for path in paths:
            write_bytes(path, plain)

        code, out, err = run_apply("--title", "T", folder, nofile=40)
        self.assertEqual((code, err), (0, ""))
        self.assertIn("140 of 140", out)
        for shown in show(*paths):
            self.assertEqual(shown["v1"], empty_tag(Title="T"), shown["path"])
            self.assertEqual(shown["v2"], empty_tag(Title="T"), shown["path"])
        for path in paths:
            self.assertEqual(audio_of(read_bytes(path)), plain, path)
        self.assertEqual(len(os.listdir(folder)), len(paths), "no new file left behind")


class FullDiskTest(CliTestCase):

    MB = 1 << 20

    def mount_small_disk(self):
        """A 24 MB ext4 file system on a loop device, mounted in the
        temporary folder; skips the test where that is not allowed."""
        if os.geteuid() != 0:
            self.skipTest("mounting a loop device needs root")
        for tool in ("mkfs.ext4", "mount", "umount"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} (e2fsprogs, util-linux) is missing")
        image = os.path.join(self.tmp, "disk.img")
        with open(image, "wb") as f:
            f.truncate(24 * self.MB)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", image], check=True,
                       capture_output=True)
        mount = os.path.join(self.tmp, "disk")
        os.mkdir(mount)
        proc = subprocess.run(["mount", "-o", "loop", image, mount], capture_output=True)
        if proc.returncode != 0:
            self.skipTest(f"cannot mount a loop device here: {proc.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", mount], check=True)
        return mount

    def leave_free(self, folder, free):
        """Fills the file system of `folder` until `free` bytes are left."""
        st = os.statvfs(folder)
        fill = st.f_bavail * st.f_frsize - free
        self.assertGreater(fill, 0)
        fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            os.posix_fallocate(fd, 0, fill)
        finally:
            os.close(fd)
        st = os.statvfs(folder)
        self.assertAlmostEqual(st.f_bavail * st.f_frsize, free, delta=64 * 1024)

    def test_files_that_each_fit_alone_are_all_written(self):
        # Six files of 1.5 MB must grow with 2 MB free: a new file fits
        # beside its original only once the files before it are in place.
        mount = self.mount_small_disk()
        folder = os.path.join(mount, "music")
        os.mkdir(folder)
        paths = [os.path.join(folder, f"{i}.mp3") for i in range(6)]
        before = [audio(3 * self.MB // 2, seed=i) for i in range(len(paths))]
        for path, data in zip(paths, before):
            write_bytes(path, data)
        self.leave_free(mount, 2 * self.MB)

        code, out, err = run_apply("--title", "T", folder)
        self.assertEqual((code, err), (0, ""))
        self.assertIn("6 of 6", out)
        for shown in show(*paths):
            self.assertEqual(shown["v1"], empty_tag(Title="T"), shown["path"])
            self.assertEqual(shown["v2"], empty_tag(Title="T"), shown["path"])
        for path, data in zip(paths, before):
            self.assertEqual(audio_of(read_bytes(path)), data, path)
        self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.basename(p) for p in paths),
                         "no new file left behind")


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
