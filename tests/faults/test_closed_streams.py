"""Standard output a closed pipe, and standard input or output not open at
all: the run ends cleanly and the data file is never mistaken for either.
Descriptors left open by whoever started the program are not kept."""

import os
import signal
import subprocess
import unittest

import visitors
from transcripts import INPUT_ENDED, PROMPT, WELCOME
from undermoot import BINARY, World, answers, put_cavern


def a_world():
    image = bytearray()
    # The name, read as answers, would be a whole visit.
    put_cavern(image, 1, name="NO\rWRITE\rX\rEND\rOUT\r", tunnels=[2], creator="ANN")
    put_cavern(image, 2, name="TWO", tunnels=[1], creator="BOB")
    return bytes(image)


class ClosedOutput(unittest.TestCase):
    def assertEndedCleanly(self, process):
        self.assertNotEqual(process.returncode, -signal.SIGPIPE, "killed by SIGPIPE")
        self.assertEqual(process.returncode, 0)

    def test_output_a_pipe_closed_from_the_start(self):
        with World(a_world()) as world:
            reader, writer = os.pipe()
            os.close(reader)
            try:
                done = subprocess.run([BINARY], input=answers("NO", "WRITE", "HELLO", "END", "OUT", end="\n"),
                                      cwd=world.folder, stdout=writer, stderr=subprocess.PIPE,
                                      timeout=10)
            finally:
                os.close(writer)
            self.assertEndedCleanly(done)
            self.assertEqual(world.read(), a_world())

    def test_output_closed_at_the_command_prompt(self):
        with World(a_world()) as world:
            visitor = visitors.Visitor(world.folder)
            self.addCleanup(visitor.kill)
            visitor.until_prompt()
            self.assertTrue(visitor.answer("NO").endswith(PROMPT))
            visitor.proc.stdout.close()
            # WRITE's first lines cannot be shown: the run ends before
            # its entries, so the cavern is not written.
            visitor.send("WRITE")
            self.assertEqual(visitor.proc.wait(timeout=10), 0)
            self.assertEqual(world.read(), a_world())


class StreamsNotOpen(unittest.TestCase):
    def run_with_closed(self, descriptor, answers, world):
        return subprocess.run([BINARY], input=answers, cwd=world.folder, capture_output=True,
                              timeout=10, preexec_fn=lambda: os.close(descriptor))

    def test_no_standard_input(self):
        with World(a_world()) as world:
            done = self.run_with_closed(0, b"", world)
            self.assertEqual(done.stdout, WELCOME + INPUT_ENDED)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(world.read(), a_world())

    def test_no_standard_output(self):
        with World(a_world()) as world:
            done = self.run_with_closed(1, answers("NO", "OUT", end="\n"), world)
            self.assertEqual(done.returncode, 0)
            # Had the file landed on descriptor 1, the dialogue would be in it.
            self.assertEqual(world.read(), a_world())

    def test_a_new_world_without_standard_input(self):
        with World() as world:
            done = self.run_with_closed(0, b"", world)
            self.assertEqual(done.stdout, WELCOME + INPUT_ENDED)
            self.assertEqual(world.read(), b"")


class InheritedDescriptors(unittest.TestCase):
    def test_descriptors_left_open_by_the_starter_are_closed(self):
        # A server that leaves its own descriptors open (another visitor's
        # terminal, a listening socket) must not hand them on to a visit.
        with World(a_world()) as world, open(os.devnull, "rb") as stray:
            inherited = os.dup2(stray.fileno(), 9, inheritable=True)
            visitor = subprocess.Popen([BINARY], cwd=world.folder, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, pass_fds=(inherited,))
            try:
                os.read(visitor.stdout.fileno(), 4096)  # the welcome: it runs
                held = os.listdir("/proc/%d/fd" % visitor.pid)
                self.assertNotIn(str(inherited), held)
                self.assertIn(os.path.realpath(world.path),
                              [os.path.realpath("/proc/%d/fd/%s" % (visitor.pid, fd)) for fd in held])
            finally:
                os.close(inherited)
                visitor.kill()
                visitor.wait(timeout=5)
                visitor.stdin.close()
                visitor.stdout.close()


if __name__ == "__main__":
    unittest.main()
