"""A visitor alone in the world sees exactly what a visitor always saw: the
whole dialogue and every byte of the file, written out by hand here, with
no trace of the locking that guards visitors at the same time."""

import struct
import unittest

import undermoot
from fixtures import world_image
from transcripts import build, command, dig, out, tunnels, view, welcome, write
from undermoot import RECORD, answers

# HALL's wall has lines hidden behind an empty line 1. Two WRITEs with no
# view between them go on line after line over the hidden ones, as always.
HALL = dict(name="HALL", tunnels=[2], creator="ANN", wall=["", "H2", "H3"])
CELLAR = dict(name="CELLAR", tunnels=[1], creator="BEN", wall=["C1"])

ANSWERS = ["NO", "WRITE", "X", "END", "WRITE", "Y", "END", "BUILD", "NOOK", "DAN",
           "DIG", "CELLAR", "MOVE", "3", "MOVE", "1", "OUT"]

TRANSCRIPT = (
    welcome() + view("HALL", "ANN")
    + command("WRITE") + write("X", "END")
    + command("WRITE") + write("Y", "END")
    + command("BUILD") + build("NOOK", "DAN")
    + command("DIG") + dig("CELLAR")
    + command("MOVE") + tunnels("CELLAR", "NOOK", "CELLAR", choice="3") + view("CELLAR", "BEN", ["C1"])
    + command("MOVE") + tunnels("HALL", "HALL", choice="1") + view("HALL", "ANN", ["X", "Y", "H3"])
    + out())

START = world_image((1, HALL), (2, CELLAR))

# Y covers H2 and leaves its "2" behind it in the record.
FINAL_FILE = world_image(
    (1, dict(HALL, tunnels=[2, 3, 2], wall=["X", "Y", "H3"])),
    (2, dict(CELLAR, tunnels=[1, 1])),
    (3, dict(name="NOOK", tunnels=[1], creator="DAN")),
    over=START)

# After only the two WRITEs of the dialogue above: X in line 1, Y over H2.
FINAL_TWO_WRITES = world_image((1, dict(HALL, wall=["X", "Y", "H3"])), over=START)


# BUILD and DIG read HALL again before they change it; the wall is as this
# visitor left it, so each WRITE goes on over the hidden lines: B over H2
# after the BUILD, C over H3 after the DIG.
CHANGES_BETWEEN_WRITES = ["NO", "WRITE", "A", "END", "BUILD", "NOOK", "DAN", "WRITE", "B", "END",
                          "DIG", "CELLAR", "WRITE", "C", "END", "OUT"]
CHANGES_BETWEEN_WRITES_TRANSCRIPT = (
    welcome() + view("HALL", "ANN")
    + command("WRITE") + write("A", "END")
    + command("BUILD") + build("NOOK", "DAN")
    + command("WRITE") + write("B", "END")
    + command("DIG") + dig("CELLAR")
    + command("WRITE") + write("C", "END")
    + out())
CHANGES_BETWEEN_WRITES_FILE = world_image(
    (1, dict(HALL, tunnels=[2, 3, 2], wall=["A", "B", "C"])),
    (2, dict(CELLAR, tunnels=[1, 1])),
    (3, dict(name="NOOK", tunnels=[1], creator="DAN")),
    over=START)


class LoneVisitor(unittest.TestCase):

    def visit_alone(self, typed, transcript, file_after):
        """A visit in the world START: its whole transcript (compared line
        by line) and the file it leaves."""
        with undermoot.World(START) as world:
            done = world.visit(answers(*typed), timeout=10)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stdout.decode("latin-1").split("\r\n"),
                             transcript.decode("latin-1").split("\r\n"))
            self.assertEqual(world.read(), file_after)

    def test_dialogue_and_file_are_as_without_other_visitors(self):
        self.visit_alone(ANSWERS, TRANSCRIPT, FINAL_FILE)

    def test_build_and_dig_keep_the_place_of_the_next_line(self):
        self.visit_alone(CHANGES_BETWEEN_WRITES, CHANGES_BETWEEN_WRITES_TRANSCRIPT, CHANGES_BETWEEN_WRITES_FILE)

    def test_a_damaged_tunnel_does_not_count_as_another_visitors_change(self):
        # A tunnel slot holding a NaN (a damaged file) never equals itself as
        # a number; WRITE must still see the cavern as the one it started
        # from and go on line after line over the hidden ones.
        nan = struct.pack("<I", 0x7FC00000)
        start = bytearray(START)
        start[2 * RECORD:2 * RECORD + 4] = nan  # HALL's tunnel 2
        expected = bytearray(FINAL_TWO_WRITES)
        expected[2 * RECORD:2 * RECORD + 4] = nan
        with undermoot.World(bytes(start)) as world:
            done = world.visit(answers("NO", "WRITE", "X", "END", "WRITE", "Y", "END", "OUT"), timeout=10)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(world.read(), bytes(expected))


if __name__ == "__main__":
    unittest.main()
