"""A data file, or a folder, that an unprivileged visitor may not fully use;
a data file that is no regular file; and one removed or replaced while a
visitor is in the world."""

import os
import shutil
import stat
import subprocess
import unittest

import visitors
from transcripts import EOL, VIEW_START, command, failure, typed, view, welcome, write
from undermoot import UNPRIVILEGED, World, answers, can_drop_privileges, put_cavern, reachable_binary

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
            done = self.visit(world, answers("NO", "WRITE", "HELLO", "END", "OUT", end="\n"))
            self.assertEqual(done.stdout,
                             welcome() + view("HUB", "ANN", ["OLD LINE"]) + command("WRITE")
                             + write("HELLO", "END") + ACCESS_ERROR)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(world.read(), a_world())

    def test_a_file_that_may_only_be_written(self):
        with World(a_world()) as world:
            os.chmod(world.path, 0o622)
            done = self.visit(world, answers("NO", "OUT", end="\n"))
            self.assertEqual(done.stdout, welcome() + VIEW_START + ACCESS_ERROR)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(world.read(), a_world())

    def test_a_folder_named_like_the_data_file(self):
        with World() as world:
            os.mkdir(world.path)
            done = self.visit(world, answers("NO", "OUT", end="\n"))
            # The failure comes before the welcome.
            self.assertEqual(done.stdout, ACCESS_ERROR)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(os.listdir(world.path), [])

    def test_a_folder_where_no_file_may_be_created(self):
        with World() as world:
            os.chmod(world.folder, 0o755)
            done = self.visit(world, answers("NO", "OUT", end="\n"))
            self.assertEqual(done.stdout, ACCESS_ERROR)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(os.listdir(world.folder), [])


class NotARegularFile(unittest.TestCase):
    """Only a regular file is a world: whatever else bears the name is
    refused at once, and what it leads to is left as it was."""

    def cases(self, world, elsewhere):
        def private_file():
            with open(elsewhere, "wb") as f:
                f.write(b"PRIVATE")
            os.symlink(elsewhere, world.path)
        return [
            ("a symbolic link to another file", private_file),
            ("a dangling symbolic link", lambda: os.symlink(elsewhere, world.path)),
            ("a symbolic link to /dev/null", lambda: os.symlink("/dev/null", world.path)),
            ("a FIFO", lambda: os.mkfifo(world.path, 0o644)),
            ("a character device", lambda: os.mknod(world.path, stat.S_IFCHR | 0o666, os.makedev(1, 5))),
        ]

    def check_refused(self, run):
        with World() as probe:
            names = [what for what, _ in self.cases(probe, "")]
        for what in names:
            with self.subTest(what), World() as world:
                elsewhere = os.path.join(world.folder, "elsewhere")
                dict(self.cases(world, elsewhere))[what]()
                done = run(world)
                self.assertEqual(done.stdout, ACCESS_ERROR)
                self.assertEqual(done.returncode, 0)
                if os.path.lexists(elsewhere):
                    with open(elsewhere, "rb") as f:
                        self.assertEqual(f.read(), b"PRIVATE")
                else:
                    self.assertFalse(os.path.exists(elsewhere), "the dangling link made a file")

    def test_refused_before_the_welcome(self):
        self.check_refused(lambda world: world.visit(answers("NO", "WRITE", "HELLO", "END", "OUT", end="\n"),
                                                     timeout=5))

    @unittest.skipUnless(can_drop_privileges(), "needs root and setpriv to run as nobody")
    def test_refused_for_a_visitor_who_may_only_read_it(self):
        # As nobody, reading and writing and writing only are refused (root
        # owns the FIFO, mode 644): the read-only fall-back is reached, and a
        # FIFO without a writer must not make it wait.
        binary = reachable_binary()
        self.addCleanup(shutil.rmtree, os.path.dirname(binary), True)
        self.check_refused(lambda world: subprocess.run(
            UNPRIVILEGED + [binary], input=answers("NO", "OUT", end="\n"), cwd=world.folder, capture_output=True,
            timeout=5))


class WorldGoneMeanwhile(unittest.TestCase):
    """The data file removed, or replaced by another file, while a visitor
    is in the world: the next change says "Path not found". Removed or
    replaced before the change, it writes nothing, neither into the old file
    nor into the new one; only a replacement made while the change waits
    for the lock or holds it reaches the old file, and is never reported
    stored."""

    def test_removed_or_replaced_between_two_commands(self):
        for replaced in (False, True):
            with self.subTest(replaced=replaced), World(a_world()) as world:
                visitor = visitors.Visitor(world.folder)
                self.addCleanup(visitor.kill)
                visitor.until_prompt()
                visitor.answer("NO")
                held = os.open(world.path, os.O_RDONLY)  # the old file, as the visitor has it
                self.addCleanup(os.close, held)
                os.rename(world.path, world.path + ".old")
                if replaced:
                    with open(world.path, "wb") as f:
                        f.write(a_world())
                visitor.answers("WRITE", "HELLO")
                # The failure comes before any item is written.
                self.assertEqual(visitor.leave("END"), typed(b"END") + EOL + failure("Path not found"))
                with open(world.path + ".old", "rb") as f:
                    self.assertEqual(f.read(), a_world())
                if replaced:
                    self.assertEqual(world.read(), a_world())
                else:
                    self.assertFalse(os.path.exists(world.path))

    def test_replaced_while_the_change_waits_for_the_lock(self):
        with World(a_world()) as world, visitors.LockHolder(world.path) as holder:
            visitor = visitors.Visitor(world.folder)
            self.addCleanup(visitor.kill)
            visitor.until_prompt()
            visitor.answer("NO")
            holder.lock_shared()
            visitor.answers("WRITE", "HELLO")
            visitor.send("END")
            visitors.wait_until(lambda: visitors.waits_for_lock(visitor.pid, world.path),
                                what="the WRITE waiting for the lock")
            os.rename(world.path, world.path + ".old")
            with open(world.path, "wb") as f:
                f.write(a_world())
            holder.unlock()
            # The change went into the file the visitor has open, and the
            # visitor is not told it is stored.
            gone = failure("Path not found")
            self.assertEqual(visitor.until_prompt(ending=gone), typed(b"END") + EOL + gone)
            with open(world.path + ".old", "rb") as f:
                self.assertIn(b"HELLO", f.read())
            self.assertEqual(world.read(), a_world())


if __name__ == "__main__":
    unittest.main()
