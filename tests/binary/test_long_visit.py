"""A world grown over four visits of the built program in one folder: each
visit's whole transcript, and the data file after each, written out by hand
from what the visitor must read and what the file must hold."""

import unittest

from undermoot import World, lines, put_cavern


def answers(*typed):
    return b"".join(t.encode("latin-1") + b"\r" for t in typed)


def welcome():
    return lines("WELCOME TO ... 'THE UNDERMOOT'", "",
                 "WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? NO")


def view(name, creator, wall=()):
    text = lines("", "", "YOU ARE NOW IN ...", "'" + name + "'", "",
                 "WHICH WAS CREATED BY " + creator, "")
    if not wall:
        return text + lines("THE WALLS ARE EMPTY HERE")
    return text + lines("THIS IS WRITTEN ON THE WALLS:", "", *wall)


def prompt(command):
    return lines("", "WHAT WOULD YOU LIKE TO DO NEXT? " + command)


def write(*entries):
    text = lines("WRITE A LINE AT A TIME ... WHEN YOU'RE FINISHED,",
                 "TYPE THE WORD  END  .", "")
    for e in entries:
        text += lines("? " + e, "")
    return text


def tunnels(*names, choice=None):
    text = lines("TUNNELS LEAD TO:")
    for number, name in enumerate(names, 1):
        text += lines(" %d   '%s'" % (number, name))
    text += lines("")
    if choice is not None:
        text += lines("WHICH NUMBER? " + choice)
    return text


def build(name, creator):
    return lines("WHAT WILL THE NAME OF THE NEW CAVERN BE?", "? " + name, "",
                 "AND YOUR NAME IS? " + creator,
                 "STAND BACK - THE MINERS AND ELECTRICIANS ARE GETTING",
                 "TO WORK.",
                 "",
                 "RUMBLE RUMBLE  DIG DIG  BUZZ BUZZ  FLICKER FLICKER",
                 "  ANOTHER SUCCESSFUL ADDITION TO 'THE UNDERMOOT'",
                 "YOU CAN 'MOVE' TO YOUR NEW CAVERN NEXT. IF YOU LIKE")


def dig(wanted):
    return lines("THE MINERS ARE STANDING BY FOR DRILLING ...",
                 "WHAT IS THE NAME OF THE CAVERN YOU WANT THEM TO DIG TO?",
                 "? " + wanted,
                 "OK - I JUST GAVE THE MINERS THE GO-AHEAD SIGNAL.",
                 "STAND CLEAR FOR FALLING ROCKS!!!!!!",
                 "",
                 "   RUMBLE   RUMBLE   RUMBLE",
                 "",
                 "         ALL CLEAR")


def farewell():
    return prompt("OUT") + lines("", "THANKS FOR VISITING 'THE UNDERMOOT' WITH ME", "",
                                 "BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!", "")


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
            + prompt("WRITE") + write(*WALL_ONE, "END")
            + prompt("BUILD") + build("GROTTO", "ALICE")
            + prompt("MOVE") + tunnels("GROTTO") + view("GROTTO", "ALICE")
            + prompt("WRITE") + write("DRIP DRIP", "END")
            + prompt("MOVE") + tunnels("") + view("", "", WALL_ONE)
            + prompt("DIG") + dig("GROTTO")
            + farewell(),
            image)

        # Visit 2: finds it all, builds DEEP HALL from GROTTO and writes there.
        put_cavern(image, 3, "DEEP HALL", [2], "BOB")
        put_cavern(image, 2, "GROTTO", [1, 1, 3], "ALICE", ["DRIP DRIP"])
        put_cavern(image, 3, "DEEP HALL", [2], "BOB", ["BOB WAS HERE"])
        self.visit(
            answers("NO", "MOVE", "2", "BUILD", "DEEP HALL", "BOB", "MOVE", "3",
                    "WRITE", "BOB WAS HERE", "END", "OUT"),
            welcome() + view("", "", WALL_ONE)
            + prompt("MOVE") + tunnels("GROTTO", "GROTTO", choice="2")
            + view("GROTTO", "ALICE", ["DRIP DRIP"])
            + prompt("BUILD") + build("DEEP HALL", "BOB")
            + prompt("MOVE") + tunnels("", "", "DEEP HALL", choice="3")
            + view("DEEP HALL", "BOB")
            + prompt("WRITE") + write("BOB WAS HERE", "END")
            + farewell(),
            image)

        # Visit 3: digs from cavern 1 to DEEP HALL, is refused a second DIG,
        # and walks the new tunnel there and back.
        put_cavern(image, 1, tunnels=[2, 2, 3], wall=WALL_ONE)
        put_cavern(image, 3, "DEEP HALL", [2, 1], "BOB", ["BOB WAS HERE"])
        self.visit(
            answers("NO", "DIG", "DEEP HALL", "DIG", "MOVE", "3", "MOVE", "2", "OUT"),
            welcome() + view("", "", WALL_ONE)
            + prompt("DIG") + dig("DEEP HALL")
            + prompt("DIG") + lines("ONLY ONE 'DIG' PER VISIT")
            + prompt("MOVE") + tunnels("GROTTO", "GROTTO", "DEEP HALL", choice="3")
            + view("DEEP HALL", "BOB", ["BOB WAS HERE"])
            + prompt("MOVE") + tunnels("GROTTO", "", choice="2")
            + view("", "", WALL_ONE)
            + farewell(),
            image)

        # Visit 4: only looks; every tunnel is listed with its number and
        # name, and nothing is written.
        self.visit(
            answers("NO", "MOVE", "1.5", "MOVE", "7", "3", "OUT"),
            welcome() + view("", "", WALL_ONE)
            + prompt("MOVE") + tunnels("GROTTO", "GROTTO", "DEEP HALL", choice="1.5")
            + view("GROTTO", "ALICE", ["DRIP DRIP"])
            + prompt("MOVE") + tunnels("", "", "DEEP HALL", choice="7")
            + lines("WHICH NUMBER? 3")
            + view("DEEP HALL", "BOB", ["BOB WAS HERE"])
            + farewell(),
            image)
        self.assertEqual(len(image), 3 * 1920 - 126)


if __name__ == "__main__":
    unittest.main()
