"""Answers that run out in the middle of every kind of question, and a last
answer that has no line end."""

import unittest

from dialogue import (BUILD_CREATOR_QUESTION, BUILD_DONE, BUILD_NAME_QUESTION, BUILD_WORKS,
                      DIG_QUESTION, FAREWELL, INPUT_ENDED, INTRODUCTION_BEFORE_FIRST_PAUSE,
                      INTRODUCTION_BEFORE_SECOND_PAUSE, PROMPT, TUNNELS_HEAD, WELCOME,
                      WHICH_NUMBER, WRITE_START, entry, lines, tunnel_line, typed, view)
from undermoot import CAVERN, World, put_cavern

NEW_WORLD_VIEW = view()


def two_tunnel_world():
    image = bytearray()
    put_cavern(image, 1, name="HUB", tunnels=[2, 2], creator="ANN")
    put_cavern(image, 2, name="TWO", tunnels=[1, 1], creator="BOB")
    return bytes(image)


class AnswersRunOut(unittest.TestCase):
    # Each row: what the input ends in, the world (None: no file yet), the
    # answers, and the whole output up to the failure report.
    CASES = [
        ("the introduction offer", None, b"",
         WELCOME),
        ("the first pause", None, b"YES\n",
         WELCOME + typed(b"YES") + INTRODUCTION_BEFORE_FIRST_PAUSE + b"? "),
        ("the second pause", None, b"yes\n\n",
         WELCOME + typed(b"yes") + INTRODUCTION_BEFORE_FIRST_PAUSE + typed(b"? ")
         + INTRODUCTION_BEFORE_SECOND_PAUSE + b"? "),
        ("the command prompt", None, b"NO\n",
         WELCOME + typed(b"NO") + NEW_WORLD_VIEW + PROMPT),
        ("a WRITE entry", None, b"NO\nWRITE\nA LINE\n",
         WELCOME + typed(b"NO") + NEW_WORLD_VIEW + PROMPT + typed(b"WRITE") + WRITE_START
         + entry(b"A LINE") + b"? "),
        ("MOVE's WHICH NUMBER", two_tunnel_world(), b"NO\nMOVE\n",
         WELCOME + typed(b"NO") + view(b"HUB", b"ANN") + PROMPT + typed(b"MOVE") + TUNNELS_HEAD
         + tunnel_line(1, b"TWO") + tunnel_line(2, b"TWO") + b"\r\n" + WHICH_NUMBER),
        ("WHICH NUMBER asked again", two_tunnel_world(), b"NO\nMOVE\n3\n",
         WELCOME + typed(b"NO") + view(b"HUB", b"ANN") + PROMPT + typed(b"MOVE") + TUNNELS_HEAD
         + tunnel_line(1, b"TWO") + tunnel_line(2, b"TWO") + b"\r\n" + WHICH_NUMBER + typed(b"3")
         + WHICH_NUMBER),
        ("BUILD's name", None, b"NO\nBUILD\n",
         WELCOME + typed(b"NO") + NEW_WORLD_VIEW + PROMPT + typed(b"BUILD") + BUILD_NAME_QUESTION
         + b"? "),
        ("BUILD's creator", None, b"NO\nBUILD\nDEN\n",
         WELCOME + typed(b"NO") + NEW_WORLD_VIEW + PROMPT + typed(b"BUILD") + BUILD_NAME_QUESTION
         + entry(b"DEN") + BUILD_CREATOR_QUESTION),
        ("BUILD's creator asked again", None, b"NO\nBUILD\nDEN\n" + b"C" * 21 + b"\n",
         WELCOME + typed(b"NO") + NEW_WORLD_VIEW + PROMPT + typed(b"BUILD") + BUILD_NAME_QUESTION
         + entry(b"DEN") + BUILD_CREATOR_QUESTION + typed(b"C" * 21)
         + lines("I CAN ONLY TAKE UP TO 20 LETTERS") + b"? "),
        ("DIG's name", None, b"NO\nDIG\n",
         WELCOME + typed(b"NO") + NEW_WORLD_VIEW + PROMPT + typed(b"DIG") + DIG_QUESTION),
    ]

    def test_input_past_end_of_file_and_the_world_unchanged(self):
        for what, image, answers, before in self.CASES:
            with self.subTest(what), World(image) as world:
                done = world.visit(answers)
                self.assertEqual(done.stdout, before + INPUT_ENDED)
                self.assertEqual(done.returncode, 0)
                # Nothing is written while a question waits; a new world
                # is created empty.
                self.assertEqual(world.read(), image if image is not None else b"")


class LastAnswerWithoutLineEnd(unittest.TestCase):
    def test_out_without_line_end_ends_the_visit(self):
        with World() as world:
            done = world.visit(b"NO\nOUT")
            self.assertEqual(done.stdout,
                             WELCOME + typed(b"NO") + NEW_WORLD_VIEW + PROMPT + typed(b"OUT")
                             + FAREWELL)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(world.read(), b"")

    def test_end_without_line_end_stores_the_wall(self):
        with World() as world:
            done = world.visit(b"NO\nWRITE\nHELLO\nEND")
            self.assertEqual(done.stdout,
                             WELCOME + typed(b"NO") + NEW_WORLD_VIEW + PROMPT + typed(b"WRITE")
                             + WRITE_START + entry(b"HELLO") + entry(b"END") + PROMPT + INPUT_ENDED)
            expected = bytearray(1794)
            expected[1024:1031] = bytes([0x05, 0x00, 0x48, 0x45, 0x4C, 0x4C, 0x4F])
            self.assertEqual(world.read(), bytes(expected))

    def test_creator_without_line_end_builds_the_cavern(self):
        with World() as world:
            done = world.visit(b"NO\nBUILD\nDEN\nCAL")
            self.assertEqual(done.stdout,
                             WELCOME + typed(b"NO") + NEW_WORLD_VIEW + PROMPT + typed(b"BUILD")
                             + BUILD_NAME_QUESTION + entry(b"DEN") + BUILD_CREATOR_QUESTION
                             + typed(b"CAL") + BUILD_WORKS + BUILD_DONE + PROMPT + INPUT_ENDED)
            expected = bytearray(2 * CAVERN - 128 + 2)  # 3,714 bytes
            expected[128:132] = bytes([0x00, 0x00, 0x00, 0x40])          # cavern 1, tunnel 1: 2
            expected[1920:1925] = b"\x03\x00DEN"                         # cavern 2, name
            expected[2048:2052] = bytes([0x00, 0x00, 0x80, 0x3F])        # cavern 2, tunnel 1: 1
            expected[2816:2821] = b"\x03\x00CAL"                         # cavern 2, creator
            self.assertEqual(len(expected), 3714)
            self.assertEqual(world.read(), bytes(expected))


if __name__ == "__main__":
    unittest.main()
