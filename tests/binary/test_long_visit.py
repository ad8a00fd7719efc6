"""A world grown over four visits of the built program in one folder: each
visit's whole transcript, and the data file after each, written out by hand
from what the visitor must read and what the file must hold."""

import unittest

from texts import ONLY_ONE_DIG
from transcripts import WHICH_NUMBER, build, command, dig, lines, out, tunnels, typed, view, welcome, write
from undermoot import World, answers, put_cavern

WALL_ONE = ("FIRST WORDS", "SECOND LINE")


class LongVisit(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)

    def visit(self, typed, expected, file_after):
        done = self.world.visit(typed)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout.decode("latin-1"), expected.decode("latin-1"))
        self.assertEqual(self.world.read(), bytes(file_after))

    def test_a_world_grows_over_four_visits(self):
        # Visit 1, in a new world: writes on cavern 1, builds GROTTO and
        # moves into it, writes there, comes back and digs a second tunnel.
        image = bytearray()
        put_cavern(image, 1, wall=WALL_ONE)
        put_cavern(image, 2, "GROTTO", [1], "ALICE")
        put_cavern(image, 1, tunnels=[2], wall=WALL_ONE)
        put_cavern(image, 2, "GROTTO", [1], "ALICE", ["DRIP DRIP"])
        put_cavern(image, 1, tunnels=[2, 2], wall=WALL_ONE)
        put_cavern(image, 2, "GROTTO", [1, 1], "ALICE", ["DRIP DRIP"])
        self.assertEqual(len(image), 2 * 1920 - 126)
        self.visit(
            answers("NO", "WRITE", *WALL_ONE, "END", "BUILD", "GROTTO", "ALICE", "MOVE",
                    "WRITE", "DRIP DRIP", "END", "MOVE", "DIG", "GROTTO", "OUT"),
            welcome() + view("", "")
            + command("WRITE") + write(*WALL_ONE, "END")
            + command("BUILD") + build("GROTTO", "ALICE")
            + command("MOVE") + tunnels("GROTTO") + view("GROTTO", "ALICE")
            + command("WRITE") + write("DRIP DRIP", "END")
            + command("MOVE") + tunnels("") + view("", "", WALL_ONE)
            + command("DIG") + dig("GROTTO")
            + out(),
            image)

        # Visit 2: finds it all, builds DEEP HALL from GROTTO and writes there.
        put_cavern(image, 3, "DEEP HALL", [2], "BOB")
        put_cavern(image, 2, "GROTTO", [1, 1, 3], "ALICE", ["DRIP DRIP"])
        put_cavern(image, 3, "DEEP HALL", [2], "BOB", ["BOB WAS HERE"])
        self.visit(
            answers("NO", "MOVE", "2", "BUILD", "DEEP HALL", "BOB", "MOVE", "3",
                    "WRITE", "BOB WAS HERE", "END", "OUT"),
            welcome() + view("", "", WALL_ONE)
            + command("MOVE") + tunnels("GROTTO", "GROTTO", choice="2")
            + view("GROTTO", "ALICE", ["DRIP DRIP"])
            + command("BUILD") + build("DEEP HALL", "BOB")
            + command("MOVE") + tunnels("", "", "DEEP HALL", choice="3")
            + view("DEEP HALL", "BOB")
            + command("WRITE") + write("BOB WAS HERE", "END")
            + out(),
            image)

        # Visit 3: digs from cavern 1 to DEEP HALL, is refused a second DIG,
        # and walks the new tunnel there and back.
        put_cavern(image, 1, tunnels=[2, 2, 3], wall=WALL_ONE)
        put_cavern(image, 3, "DEEP HALL", [2, 1], "BOB", ["BOB WAS HERE"])
        self.visit(
            answers("NO", "DIG", "DEEP HALL", "DIG", "MOVE", "3", "MOVE", "2", "OUT"),
            welcome() + view("", "", WALL_ONE)
            + command("DIG") + dig("DEEP HALL")
            + command("DIG") + lines(ONLY_ONE_DIG)
            + command("MOVE") + tunnels("GROTTO", "GROTTO", "DEEP HALL", choice="3")
            + view("DEEP HALL", "BOB", ["BOB WAS HERE"])
            + command("MOVE") + tunnels("GROTTO", "", choice="2")
            + view("", "", WALL_ONE)
            + out(),
            image)

        # Visit 4: only looks; every tunnel is listed with its number and
        # name, and nothing is written.
        self.visit(
            answers("NO", "MOVE", "1.5", "MOVE", "7", "3", "OUT"),
            welcome() + view("", "", WALL_ONE)
            + command("MOVE") + tunnels("GROTTO", "GROTTO", "DEEP HALL", choice="1.5")
            + view("GROTTO", "ALICE", ["DRIP DRIP"])
            + command("MOVE") + tunnels("", "", "DEEP HALL", choice="7")
            + WHICH_NUMBER + typed("3")
            + view("DEEP HALL", "BOB", ["BOB WAS HERE"])
            + out(),
            image)
        self.assertEqual(len(image), 3 * 1920 - 126)


if __name__ == "__main__":
    unittest.main()
