"""One whole visit through the built program over pipes, introduction
included, compared line by line with what the visitor must read."""

import unittest

from transcripts import UNKNOWN_COMMAND, command, introduction, out, tunnels, view, welcome
from undermoot import World, answers


class IntroductionVisit(unittest.TestCase):
    def test_a_whole_visit_with_the_introduction(self):
        with World() as world:
            # The two pauses take any answer; ENTER alone is the usual one.
            done = world.visit(answers("yes", "", "go on", "HELP", "MOVE", "OUT"))
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stderr, b"")
            expected = (welcome("yes") + introduction("", "go on") + view()
                        + command("HELP") + UNKNOWN_COMMAND
                        + command("MOVE") + tunnels() + view()
                        + out())
            self.assertEqual(done.stdout.decode("latin-1"), expected.decode("latin-1"))
            # Nothing was changed, so the new world's file stays empty.
            self.assertEqual(world.read(), b"")


if __name__ == "__main__":
    unittest.main()
