"""Moderation that removes: erase and scrub leave nothing of a text in the
file, and change nothing a visitor sees; names in any language listed and
mapped as they are; the tool's options."""

import os
import shutil
import subprocess
import tempfile
import unittest

from test_admin import ADMIN, admin, item_offset, sound_world, visit_answers, wall_world
from undermoot import RECORD, World, put, put_cavern, text_item


def grep(text, path):
    """Whether `grep -a` finds the bytes in the file."""
    return subprocess.run(["grep", "-a", "-q", "-F", text, path], timeout=20).returncode == 0


def everything_shown(folder):
    """Every cavern as the tool lists it, hidden wall lines too."""
    return [admin("show", str(n), cwd=folder).stdout for n in range(1, 51)]


class EraseRemoves(unittest.TestCase):
    def test_the_erased_text_is_gone_from_the_file(self):
        # A longer line below is moved up over the erased one, a shorter one
        # into the next record: neither may leave a byte of it behind.
        rows = [["KEEP", "RUDE WORDS HERE", "ALSO"],
                ["KEEP", "RUDE WORDS HERE", "A LONGER LINE THAN THE ONE ABOVE IT"],
                ["RUDE WORDS HERE"]]
        for wall in rows:
            with self.subTest(wall=wall), World(bytes(wall_world(wall))) as world:
                self.assertTrue(grep("RUDE", world.path))
                line = str(wall.index("RUDE WORDS HERE") + 1)
                result = admin("erase", "2", line, cwd=world.folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertFalse(grep("RUDE", world.path))
                self.assertFalse(grep("WORDS", world.path))
                self.assertEqual(admin("check", cwd=world.folder).returncode, 0)


def scrolled_world(world):
    """A world grown by a visit: seven long lines on cavern 1's wall, then
    seven short ones that scroll them all away; a BUILD and a WRITE in the
    new cavern; and a wall line written over by a shorter one."""
    old = ["OLD LINE %d ..................." % k for k in range(1, 8)]  # 30 characters each
    new = ["N%d" % k for k in range(1, 8)]
    result = world.visit(visit_answers("NO", "WRITE", *old, "WRITE", *new, "BUILD", "CELLAR", "ANN",
                                       "MOVE", "2", "WRITE", "HELLO DOWN HERE", "END", "OUT"))
    assert result.returncode == 0, result.stdout
    return old


class Scrub(unittest.TestCase):
    def test_scrolled_lines_are_gone_and_nothing_seen_changes(self):
        with World() as world:
            old = scrolled_world(world)
            # What is left of each old line behind its short successor.
            leftovers = [line[4:] for line in old]
            for leftover in leftovers:
                self.assertTrue(grep(leftover, world.path), "the fixture scrolled nothing away")
            shown = everything_shown(world.folder)
            checked = admin("check", cwd=world.folder)
            size = os.path.getsize(world.path)

            result = admin("scrub", cwd=world.folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            # Each of the seven wall records held 30 - 2 bytes of an old
            # line behind its new two-character one.
            self.assertEqual(result.stdout.decode(), "%d bytes cleared\n" % (7 * 28))
            for leftover in leftovers:
                self.assertFalse(grep(leftover, world.path), leftover)
            self.assertFalse(grep("..", world.path))
            self.assertEqual(everything_shown(world.folder), shown)
            self.assertEqual(admin("check", cwd=world.folder).stdout, checked.stdout)
            self.assertEqual(admin("check", cwd=world.folder).returncode, 0)
            self.assertEqual(os.path.getsize(world.path), size)
            # Visitors go on as before.
            seen = world.visit(visit_answers("NO", "OUT")).stdout
            self.assertIn(b"N1\r\nN2\r\nN3\r\nN4\r\nN5\r\nN6\r\nN7\r\n", seen)
            again = admin("scrub", cwd=world.folder)
            self.assertEqual(again.stdout.decode(), "0 bytes cleared\n")

    def test_every_kind_of_record_and_a_damaged_one(self):
        image = sound_world()
        # Behind a name, a tunnel, a creator and a hidden wall line (below
        # an empty one), and the "H2" of sound_world's wall line 2 behind the
        # empty line written over it; a damaged wall line whose record is
        # left whole.
        put_cavern(image, 2, "HALL", [1], "ANN", ["H1", "", "HIDDEN"])
        put(image, item_offset(2, 1) + 100, b"OLDNAME")
        put(image, item_offset(2, 2) + 4, b"\x01\x02")
        put(image, item_offset(2, 8) + 50, b"OLDCREATOR")
        put(image, item_offset(2, 11) + 40, b"BEHIND")
        put(image, item_offset(3, 12), b"\x7f\x00DAMAGED")
        # The file ends inside cavern 3's last record: its length stays.
        image = bytes(image[:item_offset(3, 15) + 10])
        with World(image) as world:
            result = admin("scrub", cwd=world.folder)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout.decode(),
                             "cavern 3, wall line 4 (item 12): stored length above 126; left as it is\n"
                             "%d bytes cleared\n" % (7 + 2 + 10 + 2 + 6))
            expected = bytearray(image)
            for offset, length in ((item_offset(2, 1) + 100, 7), (item_offset(2, 2) + 4, 2),
                                   (item_offset(2, 8) + 50, 10), (item_offset(2, 10) + 2, 2),
                                   (item_offset(2, 11) + 40, 6)):
                expected[offset:offset + length] = b"\0" * length
            self.assertEqual(world.read(), bytes(expected))

    def test_scrub_refuses_arguments_and_a_missing_world(self):
        with World() as world:
            self.assertEqual(admin("scrub", cwd=world.folder).returncode, 2)
            self.assertFalse(os.path.exists(world.path))
        with World(bytes(sound_world())) as world:
            result = admin("scrub", "1", cwd=world.folder)
            self.assertEqual((result.returncode, result.stdout), (2, b""))


ZOE = "Zoë".encode("utf-8")


class NamesAsTheyAre(unittest.TestCase):
    def world(self):
        image = sound_world()
        put_cavern(image, 2, ZOE, [1], "Ånn".encode("utf-8"),
                   ["Ünïcödé wall".encode("utf-8"), b"C1 \xc2\x85 NEL", b"bad \xe9 byte"])
        return bytes(image)

    def test_show_prints_utf8_and_escapes_the_rest(self):
        with World(self.world()) as world:
            result = admin("show", "2", cwd=world.folder)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout.decode("utf-8"), (
                "cavern 2\n"
                "  name:    'Zoë'\n"
                "  creator: 'Ånn'\n"
                "  tunnels: 1 0 0 0 0 0\n"
                "  wall:\n"
                "    1 'Ünïcödé wall'\n"
                "    2 'C1 \\u0085 NEL'\n"
                "    3 'bad \\xE9 byte'\n"
                "    4 ''\n    5 ''\n    6 ''\n    7 ''\n"))

    @unittest.skipUnless(shutil.which("dot"), "Graphviz (dot) is not installed")
    def test_map_renders_the_name_with_graphviz(self):
        with World(self.world()) as world:
            graph = admin("map", cwd=world.folder)
            self.assertEqual(graph.returncode, 0)
            self.assertIn("'Zoë'".encode("utf-8"), graph.stdout)
            svg = subprocess.run(["dot", "-Tsvg"], input=graph.stdout, capture_output=True, timeout=30)
            self.assertEqual((svg.returncode, svg.stderr), (0, b""))
            self.assertIn("&#39;Zoë&#39;", svg.stdout.decode("utf-8"))
            self.assertIn("by Ånn", svg.stdout.decode("utf-8"))


class Options(unittest.TestCase):
    def test_version_and_the_ways_to_name_the_file(self):
        version = admin("--version", cwd="/")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.decode(), r"\Aundermoot-admin \d+\.\d+\.\d+\n\Z")
        with World(bytes(sound_world())) as world:
            for args in (["-f", world.path], ["-f" + world.path], ["--file=" + world.path],
                         ["--file", world.path], ["-f", world.path, "--"], ["--"]):
                with self.subTest(args=args):
                    cwd = world.folder if args == ["--"] else "/"
                    result = admin(*args, "show", "2", cwd=cwd)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn(b"'HALL'", result.stdout)

    def test_refusals(self):
        rows = [["-x", "check"], ["--frob", "check"], ["--file"], ["-f"], ["check", "-x"],
                ["backup", "-odd"], ["restore", "--forse", "copy"], ["cut", "--bothh", "1", "1"],
                ["--", "--help"]]
        with World(bytes(sound_world())) as world:
            before = sorted(os.listdir(world.folder))
            for args in rows:
                with self.subTest(args=args):
                    result = admin(*args, cwd=world.folder)
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(result.stdout, b"")
                    self.assertRegex(result.stderr.decode(), r"\Aundermoot-admin: [^\n]+\n\Z")
            self.assertEqual(sorted(os.listdir(world.folder)), before)

    def test_a_name_that_starts_with_a_dash_after_the_end_of_options(self):
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            result = admin("-f", world.path, "backup", "--", "-odd", cwd=dest)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(dest, "-odd"), "rb") as f:
                self.assertEqual(f.read(), world.read())


if __name__ == "__main__":
    unittest.main()
