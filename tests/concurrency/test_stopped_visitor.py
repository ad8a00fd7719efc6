"""A piped visitor told to stop (SIGTSTP, as Ctrl-Z stops a shell pipeline)
while it holds the world's change lock: it stops only once it has let go,
and another visitor's command goes through while it is stopped."""

import fcntl
import os
import shutil
import signal
import struct
import sys
import unittest

import kill_points
import undermoot
import visitors
from fixtures import START
from transcripts import PROMPT

if not shutil.which("strace"):
    print("skipped: strace is not installed")
    sys.exit(77)

# Every pwrite of the slow visitor waits this long before it is made, so
# that it holds the change lock for that long.
DELAY_US = 1_000_000
_F_OFD_GETLK = 36
_F_RDLCK, _F_UNLCK = 0, 2
_FLOCK = "hhxxxxqqixxxx"  # struct flock on Linux x86-64, l_pid included
WORLD_LOCK_BYTE = 1 << 62


def world_is_changing(path):
    """Whether another open file holds the world's byte for a change."""
    fd = os.open(path, os.O_RDONLY)
    try:
        asked = struct.pack(_FLOCK, _F_RDLCK, os.SEEK_SET, WORLD_LOCK_BYTE, 1, 0)
        return struct.unpack(_FLOCK, fcntl.fcntl(fd, _F_OFD_GETLK, asked))[0] != _F_UNLCK
    finally:
        os.close(fd)


def traced_child(pid):
    """The process that strace (`pid`) runs."""
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        children = f.read().split()
    return int(children[0]) if children else None


def log_lines(path):
    with open(path) as f:
        return f.read().splitlines()


def last_index(lines, words):
    found = [i for i, line in enumerate(lines) if words in line]
    return found[-1] if found else None


class StoppedVisitor(unittest.TestCase):
    def setUp(self):
        self.world = undermoot.World(START)
        self.addCleanup(self.world.close)
        self.crowd = visitors.Crowd(self.world.folder)
        self.addCleanup(self.crowd.__exit__)

    @staticmethod
    def go_on(pid):
        """SIGCONT, so that a visitor left stopped can be killed and reaped."""
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass

    def test_a_stop_while_the_lock_is_held_comes_once_it_is_let_go(self):
        log = os.path.join(self.world.folder, "strace.log")
        slow = visitors.Visitor(self.world.folder, wrapper=[
            "strace", "-f", "-qq", "-o", log, *kill_points.traced_environment(), "-e", "trace=pwrite64,fcntl",
            "-e", "inject=pwrite64:delay_enter=%d" % DELAY_US, "--"])
        self.crowd.visitors.append(slow)
        slow.until_prompt()
        slow.answers("NO", "WRITE", "SLOW LINE")
        visitors.wait_until(lambda: traced_child(slow.pid) is not None, what="the visitor under strace")
        pid = traced_child(slow.pid)
        self.addCleanup(self.go_on, pid)
        slow.send("END")
        visitors.wait_until(lambda: world_is_changing(self.world.path), what="the slow write holding the world")
        os.kill(pid, signal.SIGTSTP)

        # The other visitor's view waits until the slow write is done; then
        # its WRITE goes through while the slow visitor is stopped.
        other, _ = self.crowd.start()
        other.answers("WRITE", "QUICK LINE")
        self.assertTrue(other.answer("END").endswith(PROMPT))
        self.assertFalse(world_is_changing(self.world.path))
        stopped = "--- stopped by SIGTSTP ---"
        visitors.wait_until(lambda: last_index(log_lines(log), stopped) is not None, what="the slow visitor stopped")
        # The signal came, and the stop with it, once the world was let go,
        # and before the next prompt.
        lines = log_lines(log)
        let_go = last_index(lines, "F_UNLCK, l_whence=SEEK_SET, l_start=%d," % WORLD_LOCK_BYTE)
        self.assertIsNotNone(let_go)
        self.assertLess(let_go, last_index(lines, "--- SIGTSTP "))
        self.assertLess(let_go, last_index(lines, stopped))
        self.assertEqual(slow.available(), b"")

        os.kill(pid, signal.SIGCONT)
        self.assertTrue(slow.until_prompt().endswith(PROMPT))
        slow.leave()
        other.leave()
        view = undermoot.run(undermoot.answers("NO", "OUT"), self.world.folder).stdout
        self.assertIn(b"SLOW LINE", view)
        self.assertIn(b"QUICK LINE", view)


if __name__ == "__main__":
    unittest.main()
