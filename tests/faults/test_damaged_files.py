"""Damaged data files through the program: bad text lengths, tunnels that
hold no cavern number, and files cut off in the middle of an item."""

import struct
import unittest

from transcripts import (TUNNELS_HEAD, VIEW_START, command, failure, out, tunnel_line, tunnels, view,
                         welcome, write)
from undermoot import CAVERN, RECORD, World, answers, put, put_cavern

INF = float("inf")


def world_with_second_tunnel(value):
    """Cavern 1 "HUB" with tunnels to 2 and to `value`; cavern 2 "TWO" with
    a wall line; cavern 3 "THREE"."""
    image = bytearray()
    put_cavern(image, 1, name="HUB", tunnels=[2, 0], creator="ANN")
    put(image, RECORD * 2, struct.pack("<f", value))  # tunnel 2, any float
    put_cavern(image, 2, name="TWO", tunnels=[1], creator="BOB", wall=["TWO AND A HALF"])
    put_cavern(image, 3, name="THREE", tunnels=[2], creator="CAT")
    return bytes(image)


class DamagedTunnels(unittest.TestCase):
    def test_tunnels_that_hold_no_cavern_number_fail_when_move_lists_them(self):
        # Only whole numbers from 1 to 50 name a cavern: a fraction would
        # read and write records of other caverns, a number above 50 bytes
        # far past the end of the world. 143165576 is held as 143165568,
        # whose first record still fits in 32 bits.
        cases = [
            (0.5, "Bad record number"), (2.4, "Bad record number"), (50.5, "Bad record number"),
            (51.0, "Bad record number"), (60.0, "Bad record number"), (1e8, "Bad record number"),
            (143165576.0, "Bad record number"), (-1.0, "Bad record number"),
            (1e30, "Overflow"), (float("nan"), "Overflow"), (INF, "Overflow"), (-INF, "Overflow"),
        ]
        for value, message in cases:
            for slot in (1, 2):
                with self.subTest(value=value, slot=slot):
                    image = world_with_second_tunnel(value)
                    listed = b""
                    if slot == 1:
                        image = put(bytearray(image), RECORD, struct.pack("<f", value))
                        image = bytes(put(image, 2 * RECORD, bytes(4)))
                    else:
                        listed = tunnel_line(1, "TWO")
                    with World(image) as world:
                        done = world.visit(answers("NO", "WRITE", "END", "MOVE", "2", "OUT", end="\n"))
                        # WRITE stores the damaged number back as it was; the
                        # failure comes the moment MOVE uses it.
                        self.assertEqual(done.stdout,
                                         welcome() + view("HUB", "ANN") + command("WRITE") + write("END")
                                         + command("MOVE") + TUNNELS_HEAD + listed + failure(message))
                        self.assertEqual(done.returncode, 0)
                        self.assertEqual(world.read(), image)


class BadTextLengths(unittest.TestCase):
    def test_a_stored_length_above_126(self):
        # Each row: the record whose length bytes are damaged, the answers,
        # and the output before the failure.
        cases = [
            ("name of cavern 1, at the first view", 0, ["NO"], welcome() + VIEW_START),
            ("last wall line of cavern 1, at the first view", 14 * RECORD, ["NO"], welcome() + VIEW_START),
            ("name of cavern 2, when MOVE lists it", CAVERN, ["NO", "MOVE"],
             welcome() + view("HUB", "ANN") + command("MOVE") + TUNNELS_HEAD),
        ]
        for what, offset, typed, before_failure in cases:
            for length in (b"\x7f\x00", b"\xff\xff"):
                with self.subTest(what, length=length):
                    image = bytearray()
                    put_cavern(image, 1, name="HUB", tunnels=[2], creator="ANN")
                    put_cavern(image, 2, name="TWO", tunnels=[1], creator="BOB")
                    put(image, offset, length)
                    with World(bytes(image)) as world:
                        done = world.visit(answers(*typed, "OUT", end="\n"))
                        self.assertEqual(done.stdout, before_failure + failure("Bad record length"))
                        self.assertEqual(done.returncode, 0)
                        self.assertEqual(world.read(), bytes(image))


class CutOffFiles(unittest.TestCase):
    def test_cut_in_the_middle_of_the_name(self):
        # 05 00 "HEL": the name keeps its length, with zero bytes for the
        # missing characters; a WRITE then stores them as part of the name.
        with World(b"\x05\x00HEL") as world:
            done = world.visit(answers("NO", "WRITE", "HI", "END", "OUT", end="\n"))
            self.assertEqual(done.stdout,
                             welcome() + view("HEL\0\0") + command("WRITE") + write("HI", "END") + out())
            expected = bytearray(1794)
            expected[0:7] = b"\x05\x00HEL\0\0"
            expected[1024:1028] = b"\x02\x00HI"
            self.assertEqual(world.read(), bytes(expected))

    def test_cut_in_the_middle_of_a_tunnel(self):
        # Tunnel 1 cut after three of its four bytes: the missing byte is 0.
        # 2 (00 00 00 40) becomes 0, no tunnel; 1 (00 00 80 3F) becomes a
        # tiny number whose first record lies below record 1.
        # The creator and the wall lie beyond the end and read as empty.
        head = bytes(put(bytearray(RECORD), 0, b"\x03\x00HUB"))
        moving = welcome() + view("HUB") + command("MOVE")
        cases = [
            ("a tunnel to 2", b"\x00\x00\x00", moving + tunnels() + view("HUB") + out()),
            ("a tunnel to 1", b"\x00\x00\x80", moving + TUNNELS_HEAD + failure("Bad record number")),
        ]
        for what, cut_number, output in cases:
            with self.subTest(what), World(head + cut_number) as world:
                done = world.visit(answers("NO", "MOVE", "OUT", end="\n"))
                self.assertEqual(done.stdout, output)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(world.read(), head + cut_number)


if __name__ == "__main__":
    unittest.main()
