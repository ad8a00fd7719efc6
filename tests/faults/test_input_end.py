"""Answers that run out in the middle of every kind of question, and a last
answer that has no line end."""

import unittest

from transcripts import (BUILD_CREATOR_QUESTION, BUILD_NAME_QUESTION, DIG_QUESTION, FIRST_PAGE, INPUT_ENDED,
                         LINE_PROMPT, PROMPT, SECOND_PAGE, WELCOME, WHICH_NUMBER, build, command, entry, lines,
                         out, tunnels, typed, view, welcome, write)
from texts import CREATOR_TOO_LONG
from undermoot import CAVERN, World, answers, put_cavern


def two_tunnel_world():
    image = bytearray()
    put_cavern(image, 1, name="HUB", tunnels=[2, 2], creator="ANN")
    put_cavern(image, 2, name="TWO", tunnels=[1, 1], creator="BOB")
    return bytes(image)


def lf(*typed_answers):
    """Answers as a file holds them, each ending in LF."""
    return answers(*typed_answers, end="\n")


class AnswersRunOut(unittest.TestCase):
    # Each row: what the input ends in, the world (None: no file yet), the
    # answers, and the whole output up to the failure report.
    CASES = [
        ("the introduction offer", None, b"", WELCOME),
        ("the first pause", None, lf("YES"), welcome("YES") + FIRST_PAGE + LINE_PROMPT),
        ("the second pause", None, lf("yes", ""),
         welcome("yes") + FIRST_PAGE + LINE_PROMPT + typed("") + SECOND_PAGE + LINE_PROMPT),
        ("the command prompt", None, lf("NO"), welcome() + view() + PROMPT),
        ("a WRITE entry", None, lf("NO", "WRITE", "A LINE"),
         welcome() + view() + command("WRITE") + write("A LINE") + LINE_PROMPT),
        ("MOVE's WHICH NUMBER", two_tunnel_world(), lf("NO", "MOVE"),
         welcome() + view("HUB", "ANN") + command("MOVE") + tunnels("TWO", "TWO") + WHICH_NUMBER),
        ("WHICH NUMBER asked again", two_tunnel_world(), lf("NO", "MOVE", "3"),
         welcome() + view("HUB", "ANN") + command("MOVE") + tunnels("TWO", "TWO", choice="3")
         + WHICH_NUMBER),
        ("BUILD's name", None, lf("NO", "BUILD"),
         welcome() + view() + command("BUILD") + BUILD_NAME_QUESTION + LINE_PROMPT),
        ("BUILD's creator", None, lf("NO", "BUILD", "DEN"),
         welcome() + view() + command("BUILD") + BUILD_NAME_QUESTION + entry("DEN") + BUILD_CREATOR_QUESTION),
        ("BUILD's creator asked again", None, lf("NO", "BUILD", "DEN", "C" * 21),
         welcome() + view() + command("BUILD") + BUILD_NAME_QUESTION + entry("DEN") + BUILD_CREATOR_QUESTION
         + typed("C" * 21) + lines(CREATOR_TOO_LONG) + LINE_PROMPT),
        ("DIG's name", None, lf("NO", "DIG"), welcome() + view() + command("DIG") + DIG_QUESTION),
    ]

    def test_input_past_end_of_file_and_the_world_unchanged(self):
        for what, image, keys, before in self.CASES:
            with self.subTest(what), World(image) as world:
                done = world.visit(keys)
                self.assertEqual(done.stdout, before + INPUT_ENDED)
                self.assertEqual(done.returncode, 0)
                # Nothing is written while a question waits; a new world
                # is created empty.
                self.assertEqual(world.read(), image if image is not None else b"")


class LastAnswerWithoutLineEnd(unittest.TestCase):
    def test_out_without_line_end_ends_the_visit(self):
        with World() as world:
            done = world.visit(lf("NO") + b"OUT")
            self.assertEqual(done.stdout, welcome() + view() + out())
            self.assertEqual(done.returncode, 0)
            self.assertEqual(world.read(), b"")

    def test_end_without_line_end_stores_the_wall(self):
        with World() as world:
            done = world.visit(lf("NO", "WRITE", "HELLO") + b"END")
            self.assertEqual(done.stdout,
                             welcome() + view() + command("WRITE") + write("HELLO", "END") + PROMPT + INPUT_ENDED)
            expected = bytearray(1794)
            expected[1024:1031] = bytes([0x05, 0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F])
            self.assertEqual(world.read(), bytes(expected))

    def test_creator_without_line_end_builds_the_cavern(self):
        with World() as world:
            done = world.visit(lf("NO", "BUILD", "DEN") + b"CAL")
            self.assertEqual(done.stdout,
                             welcome() + view() + command("BUILD") + build("DEN", "CAL") + PROMPT + INPUT_ENDED)
            expected = bytearray(2 * CAVERN - 128 + 2)  # 3,714 bytes
            expected[128:132] = bytes([0x00, 0x00, 0x00, 0x40])          # cavern 1, tunnel 1: 2
            expected[1920:1925] = b"\x03\x00DEN"                         # cavern 2, name
            expected[2048:2052] = bytes([0x00, 0x00, 0x80, 0x3F])        # cavern 2, tunnel 1: 1
            expected[2816:2821] = b"\x03\x00CAL"                         # cavern 2, creator
            self.assertEqual(len(expected), 3714)
            self.assertEqual(world.read(), bytes(expected))


if __name__ == "__main__":
    unittest.main()
