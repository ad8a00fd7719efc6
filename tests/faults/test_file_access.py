"""A data file, or a folder, that an unprivileged visitor may not fully use."""

import os
import shutil
import subprocess
import unittest

from dialogue import (PROMPT, UNPRIVILEGED, VIEW_START, WELCOME, WRITE_START, can_drop_privileges,
                      entry, failure, typed, view)
from undermoot import World, put_cavern, reachable_binary

ACCESS_ERROR = failure("Path/File access error")


def a_world():
    image = bytearray()
    put_cavern(image, 1, name="HUB", tunnels=[2], creator="ANN", wall=["OLD LINE"])
    put_cavern(image, 2, name="TWO", tunnels=[1], creator="BOB")
    return bytes(image)


@unittest.skipUnless(can_drop_privileges(), "needs root and setpriv to run as nobody")
class UnprivilegedVisitor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.binary = reachable_binary()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(os.path.dirname(cls.binary), ignore_errors=True)

    def visit(self, world, answers):
        return subprocess.run(UNPRIVILEGED + [self.binary], input=answers, cwd=world.folder,
                              capture_output=True, timeout=20)

    def test_a_file_that_may_only_be_read(self):
        with World(a_world()) as world:
            os.chmod(world.path, 0o644)  # root's file: nobody may read it only
            done = self.visit(world, b"NO\nWRITE\nHELLO\nEND\nOUT\n")
            self.assertEqual(done.stdout,
                             WELCOME + typed(b"NO") + view(b"HUB", b"ANN", [b"OLD LINE"]) + PROMPT
                             + typed(b"WRITE") + WRITE_START + entry(b"HELLO") + entry(b"END")
                             + ACCESS_ERROR)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(world.read(), a_world())

    def test_a_file_that_may_only_be_written(self):
        with World(a_world()) as world:
            os.chmod(world.path, 0o622)
            done = self.visit(world, b"NO\nOUT\n")
            self.assertEqual(done.stdout, WELCOME + typed(b"NO") + VIEW_START + ACCESS_ERROR)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(world.read(), a_world())

    def test_a_folder_named_like_the_data_file(self):
        with World() as world:
            os.mkdir(world.path)
            done = self.visit(world, b"NO\nOUT\n")
            # The failure comes before the welcome.
            self.assertEqual(done.stdout, ACCESS_ERROR)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(os.listdir(world.path), [])

    def test_a_folder_where_no_file_may_be_created(self):
        with World() as world:
            os.chmod(world.folder, 0o755)
            done = self.visit(world, b"NO\nOUT\n")
            self.assertEqual(done.stdout, ACCESS_ERROR)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(os.listdir(world.folder), [])


if __name__ == "__main__":
    unittest.main()
