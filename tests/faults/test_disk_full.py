"""A full disk and a file-size limit in the middle of writing a cavern."""

import errno
import os
import resource
import subprocess
import tempfile
import unittest

from transcripts import (BUILD_CREATOR_QUESTION, BUILD_NAME_QUESTION, BUILD_WORKS, command, entry,
                         failure, tunnels, typed, view, welcome, write)
from undermoot import BINARY, CAVERN, RECORD, World, answers, put, put_cavern

DISK_FULL = failure("Disk full")


def build_dialogue(before_build, name, creator):
    """BUILD up to its work, which a failure then breaks off."""
    return (before_build + command("BUILD") + BUILD_NAME_QUESTION + entry(name)
            + BUILD_CREATOR_QUESTION + typed(creator) + BUILD_WORKS)


class FileSizeLimit(unittest.TestCase):
    def test_a_limit_in_the_middle_of_tunnel_1_is_disk_full(self):
        image = bytearray()
        put_cavern(image, 1, name="HUB", creator="ANN")
        self.assertEqual(len(image), 1794)
        limit = 2050  # cavern 2's name fits; two of its tunnel 1's four bytes do

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        with World(bytes(image)) as world:
            done = subprocess.run([BINARY], input=answers("NO", "BUILD", "DEN", "CAL", "OUT", end="\n"),
                                  cwd=world.folder,
                                  capture_output=True, timeout=20, preexec_fn=limited)
            # Not killed by SIGXFSZ: the failure is reported and the run ends.
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stdout,
                             build_dialogue(welcome() + view("HUB", "ANN"), "DEN", "CAL") + DISK_FULL)
            expected = bytes(put(bytearray(image), 1920, b"\x03\x00DEN")) + bytes(2048 - 1925) \
                + b"\x00\x00"
            self.assertEqual(len(expected), limit)
            self.assertEqual(world.read(), expected)


class TinyFileSystem(unittest.TestCase):
    """A 16 KiB tmpfs filled to the last page. Cavern 3 spans bytes 3,840 to
    5,759: its name and tunnel 1 lie in the file's first page, which the file
    already has; tunnel 2, at 4,096, needs a new page and finds none."""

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

    def test_disk_full_at_the_third_item_of_a_build(self):
        image = bytearray()
        put_cavern(image, 1, name="HUB", tunnels=[2], creator="ANN", wall=["HI"])
        put_cavern(image, 2, name="ANNEX", tunnels=[1], creator="BOB")
        # Cavern 3 is vacant (tunnel 1 is 0) but its name record holds rubble.
        put(image, 2 * CAVERN, b"\x06\x00RUBBLE")
        put(image, 2 * CAVERN + RECORD, b"\x00\x00\x00\x00")
        self.assertLess(len(image), 4096)
        path = os.path.join(self.mount_point, "UMOOTX")
        with open(path, "wb") as f:
            f.write(image)
        self.fill()

        done = subprocess.run([BINARY], input=answers("NO", "MOVE", "BUILD", "DEN", "CAL", "OUT", end="\n"),
                              cwd=self.mount_point, capture_output=True, timeout=20)
        self.assertEqual(done.returncode, 0)
        moved = (welcome() + view("HUB", "ANN", ["HI"]) + command("MOVE") + tunnels("ANNEX")
                 + view("ANNEX", "BOB"))
        self.assertEqual(done.stdout, build_dialogue(moved, "DEN", "CAL") + DISK_FULL)

        # Items 1 and 2 of cavern 3 are new (the rubble's tail stays behind
        # the shorter name); the rest were never written, and cavern 2,
        # whose write would have come next, keeps no tunnel to cavern 3.
        expected = bytearray(image)
        put(expected, 2 * CAVERN, b"\x03\x00DEN")
        put(expected, 2 * CAVERN + RECORD, b"\x00\x00\x00\x40")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), bytes(expected))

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
