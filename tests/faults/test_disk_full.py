"""A full disk and a file-size limit met by a change: room for every range
a change writes is made before its first write, so that one without room
says "Disk full" and leaves the file byte for byte as it was, its length
included."""

import errno
import os
import subprocess
import tempfile
import unittest

from transcripts import (BUILD_CREATOR_QUESTION, BUILD_NAME_QUESTION, BUILD_WORKS, DIG_QUESTION, DIG_WORKS,
                         command, entry, failure, typed, view, welcome, write)
from undermoot import BINARY, answers, put_cavern

DISK_FULL = failure("Disk full")


def two_caverns():
    """A world of 3,714 bytes, caverns 1 and 2 linked; slot 3, never
    written, starts at byte 3,840, still in the file's first 4 KiB page, and
    reaches into the second."""
    image = bytearray()
    put_cavern(image, 1, name="HUB", tunnels=[2], creator="ANN", wall=["HI"])
    put_cavern(image, 2, name="ANNEX", tunnels=[1], creator="BOB")
    assert len(image) == 3714
    return bytes(image)


# Each change, from cavern 1, writes slot 3 and cavern 1: BUILD builds in
# the first vacant slot above, DIG's empty answer finds the first vacant
# slot by its empty name.
CHANGES = [
    ("BUILD", answers("NO", "BUILD", "DEN", "CAL", "OUT", end="\n"),
     command("BUILD") + BUILD_NAME_QUESTION + entry("DEN") + BUILD_CREATOR_QUESTION + typed("CAL") + BUILD_WORKS),
    ("DIG into the vacant slot", answers("NO", "DIG", "", "OUT", end="\n"),
     command("DIG") + DIG_QUESTION + typed("") + DIG_WORKS),
]
BEFORE = welcome() + view("HUB", "ANN", ["HI"])


class FileSizeLimit(unittest.TestCase):
    def test_a_change_past_the_limit_is_disk_full_with_nothing_written(self):
        # ulimit -f 4: 4,096 bytes, past the 3,714 of the world and short of
        # the 5,634 that either change makes.
        for what, keys, dialogue in CHANGES:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="undermoot-") as folder:
                path = os.path.join(folder, "UMOOTX")
                with open(path, "wb") as f:
                    f.write(two_caverns())
                done = subprocess.run(["bash", "-c", 'ulimit -f 4 && exec "$0"', BINARY], input=keys,
                                      cwd=folder, capture_output=True, timeout=20)
                # Not killed by SIGXFSZ: the failure is reported and the run ends.
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, BEFORE + dialogue + DISK_FULL)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), two_caverns())

    def test_a_change_within_the_limit_is_made(self):
        # ulimit -f 6: 6,144 bytes, room for the 5,634.
        for what, keys, _ in CHANGES:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="undermoot-") as folder:
                path = os.path.join(folder, "UMOOTX")
                with open(path, "wb") as f:
                    f.write(two_caverns())
                done = subprocess.run(["bash", "-c", 'ulimit -f 6 && exec "$0"', BINARY], input=keys,
                                      cwd=folder, capture_output=True, timeout=20)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn(DISK_FULL, done.stdout)
                self.assertEqual(os.path.getsize(path), 5634)


class TinyFileSystem(unittest.TestCase):
    """A 16 KiB tmpfs filled to the last page: slot 3's end needs the file's
    second page, and there is none."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        self.mount_point = tempfile.mkdtemp(prefix="undermoot-tmpfs-")
        os.chmod(self.mount_point, 0o777)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k,mode=0777", "tmpfs",
                                  self.mount_point], capture_output=True, timeout=10)
        if mounted.returncode != 0:
            os.rmdir(self.mount_point)
            self.skipTest("cannot mount a tmpfs here: "
                          + mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(self.unmount)

    def unmount(self):
        subprocess.run(["umount", self.mount_point], capture_output=True, timeout=10)
        os.rmdir(self.mount_point)

    def fill(self):
        with open(os.path.join(self.mount_point, "filler"), "wb", buffering=0) as filler:
            for size in (4096, 1):
                try:
                    while True:
                        filler.write(b"\xff" * size)
                except OSError as error:
                    self.assertEqual(error.errno, errno.ENOSPC)
        self.assertEqual(os.statvfs(self.mount_point).f_bavail, 0)

    def test_a_change_without_room_is_disk_full_with_nothing_written(self):
        path = os.path.join(self.mount_point, "UMOOTX")
        for what, keys, dialogue in CHANGES:
            with self.subTest(what):
                with open(path, "wb") as f:
                    f.write(two_caverns())
                self.fill()
                done = subprocess.run([BINARY], input=keys, cwd=self.mount_point, capture_output=True,
                                      timeout=20)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stdout, BEFORE + dialogue + DISK_FULL)
                # Cavern 1, whose page the file has, was not written either.
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), two_caverns())
                os.remove(os.path.join(self.mount_point, "filler"))

    def test_a_read_only_file_system(self):
        image = bytearray()
        put_cavern(image, 1, name="HUB", creator="ANN", wall=["HI"])
        with open(os.path.join(self.mount_point, "UMOOTX"), "wb") as f:
            f.write(image)
        remounted = subprocess.run(["mount", "-o", "remount,ro", self.mount_point],
                                   capture_output=True, timeout=10)
        self.assertEqual(remounted.returncode, 0, remounted.stderr)
        done = subprocess.run([BINARY], input=answers("NO", "WRITE", "HELLO", "END", "OUT", end="\n"),
                              cwd=self.mount_point, capture_output=True, timeout=20)
        # Shown as usual; the write-protected disk refuses the first write.
        self.assertEqual(done.stdout,
                         welcome() + view("HUB", "ANN", ["HI"]) + command("WRITE") + write("HELLO", "END")
                         + failure("Permission denied"))
        self.assertEqual(done.returncode, 0)
        with open(os.path.join(self.mount_point, "UMOOTX"), "rb") as f:
            self.assertEqual(f.read(), bytes(image))


if __name__ == "__main__":
    unittest.main()
