"""undermoot-admin on hand-written worlds, on worlds grown by visits, and
beside visitors who are in the world at the same time."""

import math
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import visitors
from texts import INPUT_ENDED
from transcripts import DIG_DONE, command, view
from undermoot import (CAVERN, RECORD, UNPRIVILEGED, World, answers, number_item, parse_cavern, parse_world, put,
                       put_cavern, text_item)

ADMIN = os.environ.get("UNDERMOOT_ADMIN", "")


def admin(*args, cwd, timeout=20):
    return subprocess.run([ADMIN, *args], cwd=cwd, capture_output=True, timeout=timeout)


def item_offset(cavern, item):
    return (cavern - 1) * CAVERN + (item - 1) * RECORD


def sound_world():
    """Cavern 1 with tunnels to 2 and 3, each built from cavern 1."""
    image = bytearray()
    put_cavern(image, 1, tunnels=[2, 3], wall=["WELCOME"])
    put_cavern(image, 2, "HALL", [1], "ANN", ["H1", "H2"])
    put_cavern(image, 3, "PIT", [1], "BOB")
    return image


def world_with(change):
    image = sound_world()
    change(image)
    return bytes(image)


def visit_answers(*typed):
    return answers(*typed, end="\r\n")


class CheckOnDamagedWorlds(unittest.TestCase):
    def test_sound_world_is_clean(self):
        # The file as the tool names it, the used caverns and the tunnels
        # they hold: cavern 1's two and one back from each of the others.
        with World(bytes(sound_world())) as world:
            result = admin("check", cwd=world.folder)
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (0, b"UMOOTX: 3 caverns, 4 tunnels, no problems found\n", b""))
            elsewhere = admin("-f", world.path, "check", cwd="/")
            self.assertEqual(elsewhere.stdout.decode(), "%s: 3 caverns, 4 tunnels, no problems found\n" % world.path)
        with World(b"") as world:
            result = admin("check", cwd=world.folder)
            self.assertEqual((result.returncode, result.stdout),
                             (0, b"UMOOTX: 0 caverns, 0 tunnels, no problems found\n"))

    def test_each_broken_rule_is_reported_on_its_own_line(self):
        rows = [
            # a stored length of 127 in cavern 2's wall line 3
            (lambda im: put(im, item_offset(2, 11), b"\x7f\x00"),
             ["cavern 2, wall line 3 (item 11): stored length above 126"]),
            (lambda im: put(im, item_offset(2, 1), b"\xff\xff"),
             ["cavern 2, name (item 1): stored length above 126"]),
            (lambda im: put(im, item_offset(3, 1), text_item("N" * 57)),
             ["cavern 3, name (item 1): 57 bytes, more than 56"]),
            (lambda im: put(im, item_offset(2, 8), text_item("C" * 21)),
             ["cavern 2, creator (item 8): 21 bytes, more than 20"]),
            (lambda im: put(im, item_offset(3, 15), text_item("W" * 126)),
             ["cavern 3, wall line 7 (item 15): 126 bytes, more than 56"]),
            # cavern 5 is used although cavern 4 below it is vacant
            (lambda im: (put_cavern(im, 5, "FAR", [1]), put(im, item_offset(1, 4), number_item(5))),
             ["cavern 5: used, but cavern 4 below it is vacant"]),
            # cavern 1's tunnel 4 comes after the empty tunnel 3
            (lambda im: put(im, item_offset(1, 5), number_item(3)),
             ["cavern 1, tunnel 4 (item 5): a tunnel after the empty tunnel 3"]),
            (lambda im: put(im, item_offset(2, 3), number_item(2.5)),
             ["cavern 2, tunnel 2 (item 3): holds 2.5, not a cavern number from 1 to 50"]),
            (lambda im: put(im, item_offset(2, 3), number_item(51)),
             ["cavern 2, tunnel 2 (item 3): holds 51, not a cavern number from 1 to 50"]),
            (lambda im: put(im, item_offset(2, 3), number_item(-1)),
             ["cavern 2, tunnel 2 (item 3): holds -1, not a cavern number from 1 to 50"]),
            (lambda im: put(im, item_offset(2, 3), number_item(math.nan)),
             ["cavern 2, tunnel 2 (item 3): holds nan, not a cavern number from 1 to 50"]),
            (lambda im: put(im, item_offset(2, 3), number_item(9)),
             ["cavern 2, tunnel 2 (item 3): leads to cavern 9, which is vacant"]),
            # cavern 3 has a second tunnel, to cavern 2, which has no tunnel
            # back (a DIG killed between its two writes)
            (lambda im: put(im, item_offset(3, 3), number_item(2)),
             ["caverns 2 and 3: 2 has no tunnels to 3, but 3 has 1 tunnel to 2"]),
            # between caverns already linked: two tunnels one way, one back
            (lambda im: put(im, item_offset(1, 4), number_item(2)),
             ["caverns 1 and 2: 1 has 2 tunnels to 2, but 2 has 1 tunnel to 1"]),
            # caverns 4 and 5 lead to each other and nothing leads to them
            (lambda im: (put_cavern(im, 4, "ISLE", [5]), put_cavern(im, 5, "REEF", [4])),
             ["cavern 4: cannot be reached from cavern 1",
              "cavern 5: cannot be reached from cavern 1"]),
            (lambda im: im.extend(b"\0" * (96001 - len(im))),
             ["file: 96001 bytes, longer than 96000"]),
        ]
        for change, expected in rows:
            with self.subTest(expected=expected[0]), World(world_with(change)) as world:
                before = world.read()
                result = admin("check", cwd=world.folder)
                self.assertEqual(result.stdout.decode().splitlines(), expected)
                self.assertEqual((result.returncode, result.stderr), (1, b""))
                self.assertEqual(world.read(), before, "check changed the file")

    def test_caverns_of_one_name_are_a_note_only(self):
        with World(world_with(lambda im: put(im, item_offset(3, 1), text_item("HALL")))) as world:
            result = admin("check", cwd=world.folder)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout.decode().splitlines(),
                             ["note: caverns 2 and 3 are all named 'HALL'; DIG finds only cavern 2"])

    def test_a_file_cut_short_reads_as_zeros_and_is_no_crash(self):
        # Every cut of a sound world either checks clean or is reported:
        # never a crash, never status 2.
        image = bytes(sound_world())
        with World() as world:
            for size in range(0, len(image), 37):
                with open(world.path, "wb") as f:
                    f.write(image[:size])
                result = admin("check", cwd=world.folder)
                self.assertIn(result.returncode, (0, 1), (size, result.stderr))
                self.assertEqual(result.stderr, b"", size)

    def test_check_opens_the_file_for_reading_only(self):
        # A world the operator may only read is still checked.
        folder = tempfile.mkdtemp(prefix="undermoot-admin-bin-")
        try:
            os.chmod(folder, 0o755)
            tool = os.path.join(folder, "undermoot-admin")
            shutil.copy(ADMIN, tool)
            os.chmod(tool, 0o755)
            with World(bytes(sound_world())) as world:
                os.chmod(world.path, 0o444)
                result = subprocess.run(
                    UNPRIVILEGED + [tool, "check"],
                    cwd=world.folder, capture_output=True, timeout=20)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def grow_world(world):
    """Several visits of the real program, each a scripted dialogue."""
    visits = [
        ("NO", "BUILD", "HALL", "ANN", "WRITE", "FIRST LINE", "END", "OUT"),
        ("NO", "MOVE", "BUILD", "CELLAR", "BOB", "MOVE", "2", "WRITE", "DOWN HERE", "END", "OUT"),
        ("NO", "BUILD", "ATTIC", "CY", "DIG", "CELLAR", "OUT"),
        ("NO", "MOVE", "1", "DIG", "", "BUILD", "HALL", "DEE", "OUT"),
    ]
    for typed in visits:
        result = world.visit(visit_answers(*typed))
        assert result.returncode == 0, result
        assert INPUT_ENDED.encode() not in result.stdout, result.stdout


class GrownWorlds(unittest.TestCase):
    def test_worlds_grown_by_visits_check_clean(self):
        with World() as world:
            grow_world(world)
            result = admin("check", cwd=world.folder)
            self.assertEqual(result.returncode, 0, result.stdout)
            # The last visit built a second HALL.
            self.assertEqual(result.stdout.decode().splitlines(),
                             ["note: caverns 2 and 5 are all named 'HALL'; DIG finds only cavern 2"])

    @unittest.skipUnless(shutil.which("dot"), "Graphviz (dot) is not installed")
    def test_map_renders_with_graphviz(self):
        with World() as world:
            grow_world(world)
            # An island that cannot be reached, and a name that needs escaping.
            image = bytearray(world.read())
            put_cavern(image, 6, 'Q"\\\x01\xe9', [7])
            put_cavern(image, 7, "ISLE", [6])
            with open(world.path, "wb") as f:
                f.write(image)
            graph = admin("map", cwd=world.folder)
            self.assertEqual((graph.returncode, graph.stderr), (0, b""))
            svg = subprocess.run(["dot", "-Tsvg"], input=graph.stdout, capture_output=True, timeout=30)
            self.assertEqual((svg.returncode, svg.stderr), (0, b""))
            text = svg.stdout.decode("utf-8")
            for number in range(1, 8):
                self.assertIn("<title>c%d</title>" % number, text)
            for label in ("CELLAR", "by BOB", "ATTIC"):
                self.assertIn(label, text)
            self.assertEqual(text.count("cannot be reached from cavern 1"), 2)
            self.assertIn("Q&quot;\\\\\\x01\\xE9", text)
            # One edge per tunnel: cavern 1 has four (to HALL, ATTIC, CELLAR
            # by DIG, and HALL again by the DIG with an empty answer).
            self.assertEqual(text.count("<title>c1&#45;&gt;"), 4)


class Show(unittest.TestCase):
    def test_listing_escapes_control_bytes(self):
        image = sound_world()
        put_cavern(image, 2, "A\x01B\\C\xe9", [1], "ANN", ["TAB\tHERE", "", "HIDDEN"])
        with World(bytes(image)) as world:
            result = admin("show", "2", cwd=world.folder)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout.decode("ascii"), (
                "cavern 2\n"
                "  name:    'A\\x01B\\\\C\\xE9'\n"
                "  creator: 'ANN'\n"
                "  tunnels: 1 0 0 0 0 0\n"
                "  wall:\n"
                "    1 'TAB\\x09HERE'\n"
                "    2 ''\n"
                "    3 'HIDDEN'\n"
                "    4 ''\n    5 ''\n    6 ''\n    7 ''\n"))

    def test_all_used_caverns_and_damaged_items(self):
        image = sound_world()
        put(image, item_offset(3, 8), b"\x80\x00")
        with World(bytes(image)) as world:
            result = admin("show", cwd=world.folder)
            self.assertEqual(result.returncode, 1)
            out = result.stdout.decode()
            self.assertEqual([l for l in out.splitlines() if l.startswith("cavern")],
                             ["cavern 1", "cavern 2", "cavern 3"])
            self.assertIn("  creator: (stored length above 126)\n", out)
            vacant = admin("show", "4", cwd=world.folder)
            self.assertEqual(vacant.returncode, 0)
            self.assertTrue(vacant.stdout.startswith(b"cavern 4 (vacant)\n"))


class BadArguments(unittest.TestCase):
    def test_one_line_and_status_2(self):
        rows = [
            [], ["frob"], ["check", "extra"], ["map", "1"], ["show", "0"], ["show", "51"],
            ["show", "x"], ["show", "1", "2"], ["erase", "2"], ["erase", "2", "8"],
            ["erase", "2", "0"], ["erase", "two", "1"], ["backup"], ["-f"],
            ["erase", "4", "1"],  # a vacant cavern
            ["cut"], ["cut", "1"], ["cut", "1", "7"], ["cut", "4", "1"], ["cut", "1", "1", "2"],
            ["restore"], ["restore", "a", "b"], ["restore", "no-such-copy"],
        ]
        with World(bytes(sound_world())) as world:
            before = world.read()
            for args in rows:
                with self.subTest(args=args):
                    result = admin(*args, cwd=world.folder)
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(result.stdout, b"")
                    self.assertRegex(result.stderr.decode(), r"\Aundermoot-admin: [^\n]+\n\Z")
            self.assertEqual(world.read(), before)

    def test_a_world_that_is_not_there(self):
        with World() as world:
            for args in (["check"], ["map"], ["show"], ["erase", "1", "1"], ["backup", "copy"],
                         ["cut", "1", "1"], ["restore", "copy"], ["-f", world.folder, "check"]):
                with self.subTest(args=args):
                    result = admin(*args, cwd=world.folder)
                    self.assertEqual(result.returncode, 2)
                    self.assertRegex(result.stderr.decode(), r"\Aundermoot-admin: [^\n]+\n\Z")
            self.assertFalse(os.path.exists(world.path), "a missing world was made")

    def test_help_and_a_path_elsewhere(self):
        with World(bytes(sound_world())) as world:
            helped = admin("--help", cwd="/")
            self.assertEqual(helped.returncode, 0)
            for word in (b"check", b"map", b"show", b"backup", b"erase", b"-f PATH"):
                self.assertIn(word, helped.stdout)
            elsewhere = admin("-f", world.path, "show", "2", cwd="/")
            self.assertEqual(elsewhere.returncode, 0)
            self.assertIn(b"'HALL'", elsewhere.stdout)


def wall_world(lines):
    image = sound_world()
    put_cavern(image, 2, "HALL", [1], "ANN", lines)
    return image


class Erase(unittest.TestCase):
    def test_lines_below_move_up_and_nothing_of_the_erased_line_stays(self):
        old = ["L1", "L2", "L3", "L4", "L5", "L6", "L7"]
        # Each wall record also holds "TAIL" at byte 60, left there by a
        # longer line before. Lines LINE to 7 are written as whole records
        # (text, then zeros); the lines above keep theirs. Cleared: the
        # four tails of each record rewritten, and the "L7" that leaves
        # record 7 when every line moves up.
        rows = [(3, ["L1", "L2", "L4", "L5", "L6", "L7", ""], 5 * 4 + 2),
                (1, ["L2", "L3", "L4", "L5", "L6", "L7", ""], 7 * 4 + 2),
                (7, ["L1", "L2", "L3", "L4", "L5", "L6", ""], 1 * 4 + 2)]
        for line, wall, cleared in rows:
            image = wall_world(old)
            for k in range(7):
                put(image, item_offset(2, 9 + k) + 60, b"TAIL")
            with self.subTest(line=line), World(bytes(image)) as world:
                expected = bytearray(image)
                for k, text in enumerate(wall):
                    if k + 1 >= line:
                        put(expected, item_offset(2, 9 + k), text_item(text).ljust(RECORD, b"\0"))
                result = admin("erase", "2", str(line), cwd=world.folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(), "cavern 2, wall line %d erased: 'L%d'; %d bytes cleared\n"
                                 % (line, line, cleared))
                self.assertEqual(world.read(), bytes(expected))

    def test_erased_line_no_longer_hides_the_ones_below(self):
        # The visitor's view stops at the first empty line; erase leaves
        # none in the middle.
        with World(bytes(wall_world(["KEEP", "RUDE", "ALSO KEEP"]))) as world:
            self.assertEqual(admin("erase", "2", "2", cwd=world.folder).returncode, 0)
            seen = world.visit(visit_answers("NO", "MOVE", "1", "OUT")).stdout
            self.assertIn(view("HALL", "ANN", ["KEEP", "ALSO KEEP"]) + command("OUT"), seen)

    def test_a_damaged_line_is_erased_or_moved_up_whole(self):
        # Wall line 3 holds a stored length of 65535 ("Bad record length"
        # for every visit that shows the wall) and 125 bytes behind that, line
        # 4 a "TAIL" behind its "C". Erasing line 1 moves the damaged record
        # up as it is; erasing it clears it. Either way "C" moves into
        # record 3 (125 bytes cleared behind it) and an empty line into
        # record 4 (the "C" and the "TAIL" cleared); erasing line 1 also
        # clears the "1" that sound_world's "H1" left in record 1.
        damaged = b"\xff\xffDAMAGED".ljust(RECORD, b"D")
        image = wall_world(["A", "B", "", "C"])
        put(image, item_offset(2, 11), damaged)
        put(image, item_offset(2, 12) + 50, b"TAIL")
        rows = [
            ("1", "cavern 2, wall line 1 erased: 'A'; 131 bytes cleared\n",
             [text_item("B"), damaged, text_item("C"), b"", b"", b"", b""]),
            ("3", "cavern 2, wall line 3 erased: (stored length above 126); 130 bytes cleared\n",
             [None, None, text_item("C"), b"", b"", b"", b""]),
        ]
        for line, said, records in rows:
            with self.subTest(line=line), World(bytes(image)) as world:
                result = admin("erase", "2", line, cwd=world.folder)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout.decode(), said)
                expected = bytearray(image)
                for k, record in enumerate(records):
                    if record is not None:
                        put(expected, item_offset(2, 9 + k), record.ljust(RECORD, b"\0"))
                self.assertEqual(world.read(), bytes(expected))

    def test_a_damaged_name_and_creator_are_made_empty_in_any_cavern(self):
        # Cavern 4 is vacant: DIG's search reads its name all the same.
        # Cavern 9 lies past the end of the file, which keeps its length.
        image = sound_world()
        put(image, item_offset(2, 1), b"\xff\xffJUNK")
        put(image, item_offset(2, 8), text_item("ANN") + b"\0OLD")
        put(image, item_offset(4, 1), b"\x80\x00")
        rows = [("2", "name", "cavern 2, name erased: (stored length above 126); 4 bytes cleared\n", 2, 1),
                ("2", "creator", "cavern 2, creator erased: 'ANN'; 6 bytes cleared\n", 2, 8),
                ("4", "name", "cavern 4, name erased: (stored length above 126); 0 bytes cleared\n", 4, 1),
                ("9", "creator", "cavern 9, creator erased: ''; 0 bytes cleared\n", 9, 8)]
        for number, what, said, cavern, item in rows:
            with self.subTest(what=what, cavern=cavern), World(bytes(image)) as world:
                result = admin("erase", number, what, cwd=world.folder)
                self.assertEqual((result.returncode, result.stdout.decode(), result.stderr), (0, said, b""))
                expected = put(bytearray(image), item_offset(cavern, item), b"\0" * RECORD)[:len(image)]
                self.assertEqual(world.read(), bytes(expected))


def dated_names(seconds=5, before=0):
    """The names a backup into a folder takes within the next seconds, and
    within the seconds `before` now."""
    now = time.time()
    return [time.strftime("UMOOTX-%Y%m%d-%H%M%S", time.gmtime(now + k)) for k in range(-before, seconds)]


class Backup(unittest.TestCase):
    def test_copy_to_a_new_file_a_file_replaced_and_a_folder(self):
        image = bytes(sound_world()) + b"TAIL"  # the copy is byte for byte
        with World(image) as world, tempfile.TemporaryDirectory() as dest:
            saved = os.path.join(dest, "saved")
            for _ in range(2):  # a new file, then the same file replaced
                result = admin("backup", saved, cwd=world.folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(), "copied %d bytes to %s\n" % (len(image), saved))
                with open(saved, "rb") as f:
                    self.assertEqual(f.read(), image)
            dated = admin("backup", dest, cwd=world.folder)
            self.assertEqual(dated.returncode, 0, dated.stderr)
            names = sorted(os.listdir(dest))
            self.assertEqual(len(names), 2)
            self.assertIn(names[0], dated_names(1, before=5))
            with open(os.path.join(dest, names[0]), "rb") as f:
                self.assertEqual(f.read(), image)
            missing = admin("backup", os.path.join(dest, "no", "such"), cwd=world.folder)
            self.assertEqual(missing.returncode, 2)

    def test_the_world_folder_gets_a_dated_copy_and_the_world_stays(self):
        with World(bytes(sound_world())) as world:
            inode = os.stat(world.path).st_ino
            result = admin("backup", ".", cwd=world.folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(os.stat(world.path).st_ino, inode)
            self.assertEqual(len(os.listdir(world.folder)), 2)

    def test_refusals(self):
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            device = os.path.join(dest, "null")
            os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))
            private = os.path.join(dest, "private")
            with open(private, "wb") as f:
                f.write(b"PRIVATE")
            link = os.path.join(dest, "link")
            os.symlink(private, link)
            other_name = os.path.join(dest, "hard")
            os.link(world.path, other_name)
            before = sorted(os.listdir(world.folder))
            rows = [
                ("a character device", device),
                ("a symbolic link", link),
                ("the world itself", world.path),
                ("the world under another name", other_name),
                ("a name of a world", os.path.join(dest, "UMOOTX")),
            ]
            for what, target in rows:
                with self.subTest(what):
                    result = admin("backup", target, cwd=world.folder)
                    self.assertEqual(result.returncode, 2, result.stdout)
                    self.assertRegex(result.stderr.decode(), r"\Aundermoot-admin: [^\n]+\n\Z")
            self.assertTrue(stat.S_ISCHR(os.lstat(device).st_mode))
            self.assertEqual(os.readlink(link), private)
            with open(private, "rb") as f:
                self.assertEqual(f.read(), b"PRIVATE")
            self.assertEqual(world.read(), bytes(sound_world()))
            self.assertEqual(sorted(os.listdir(world.folder)), before)
            self.assertFalse(os.path.exists(os.path.join(dest, "UMOOTX")))

    def test_copies_within_one_second_take_the_next_free_suffix(self):
        # The dated name and its -2 already there (made by hand, holding
        # something else): the next copies take -3 and -4, whatever second
        # they fall in, and leave the others alone.
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            for _ in range(3):
                base = dated_names(1)[0]
                for name in (base, base + "-2"):
                    with open(os.path.join(dest, name), "wb") as f:
                        f.write(b"OTHER")
                made = [admin("backup", dest, cwd=world.folder) for _ in range(2)]
                if dated_names(1)[0] == base:
                    break
                for name in os.listdir(dest):
                    os.remove(os.path.join(dest, name))
            for result in made:
                self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual([r.stdout.decode() for r in made],
                             ["copied 5634 bytes to %s\n" % os.path.join(dest, base + suffix)
                              for suffix in ("-3", "-4")])
            self.assertEqual(sorted(os.listdir(dest)), [base, base + "-2", base + "-3", base + "-4"])
            for name, held in ((base, b"OTHER"), (base + "-2", b"OTHER"), (base + "-4", world.read())):
                with open(os.path.join(dest, name), "rb") as f:
                    self.assertEqual(f.read(), held)

    def test_a_huge_sparse_file_gives_the_world_only(self):
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            small = measured_admin(["backup", os.path.join(dest, "small")], world.folder)
            os.truncate(world.path, 10 * 1024 ** 3)
            big = measured_admin(["backup", os.path.join(dest, "big")], world.folder)
            self.assertEqual(big.returncode, 0, big.stderr)
            self.assertEqual(big.stdout.decode().splitlines()[1],
                             "left out %d bytes beyond the world's 96000" % (10 * 1024 ** 3 - 96000))
            self.assertEqual(os.path.getsize(os.path.join(dest, "big")), 96000)
            self.assertLess(big.peak_kib - small.peak_kib, 1024)


def measured_admin(args, cwd):
    """The tool run in a child of its own, with its peak memory in KiB."""
    probe = ("import resource, subprocess, sys\n"
             "done = subprocess.run(sys.argv[1:], capture_output=True)\n"
             "sys.stdout.buffer.write(done.stdout)\n"
             "sys.stderr.buffer.write(done.stderr)\n"
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=sys.stderr)\n"
             "sys.exit(done.returncode)\n")
    result = subprocess.run([sys.executable, "-c", probe, ADMIN, *args], cwd=cwd, capture_output=True,
                            timeout=60)
    *errors, peak = result.stderr.decode().splitlines()
    result.stderr = "\n".join(errors).encode()
    result.peak_kib = int(peak)
    return result


class Restore(unittest.TestCase):
    def test_a_visitor_sees_the_restored_world_at_the_next_view(self):
        old = sound_world()
        put_cavern(old, 2, "HALL", [1], "ANN", ["OLD LINE"])
        saved = sound_world()
        put_cavern(saved, 2, "HALL", [1], "ANN", ["SAVED LINE"])
        with World(bytes(old)) as world, tempfile.TemporaryDirectory() as dest:
            source = os.path.join(dest, "saved")
            with open(source, "wb") as f:
                f.write(bytes(saved))
            with visitors.Crowd(world.folder) as crowd:
                a, _ = crowd.start()
                self.assertIn(b"OLD LINE", a.answers("MOVE", "1"))  # in HALL
                result = admin("restore", source, cwd=world.folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                out = result.stdout.decode().splitlines()
                self.assertEqual(out[1], "restored %d bytes from %s" % (len(saved), source))
                saved_as = os.path.join(world.folder, out[0].split(" to ")[1])
                with open(saved_as, "rb") as f:
                    self.assertEqual(f.read(), bytes(old))
                # Back to cavern 1 and into HALL again: the restored wall.
                a.answers("MOVE")
                self.assertIn(b"SAVED LINE", a.answers("MOVE", "1"))
                a.leave()
            self.assertEqual(world.read(), bytes(saved))

    def test_a_shorter_copy_leaves_the_world_exactly_the_copy(self):
        longer = sound_world()
        put_cavern(longer, 4, "FAR", [1])
        put(longer, item_offset(1, 4), number_item(4))
        shorter = bytes(sound_world())
        with World(bytes(longer)) as world, tempfile.TemporaryDirectory() as dest:
            source = os.path.join(dest, "saved")
            with open(source, "wb") as f:
                f.write(shorter)
            inode = os.stat(world.path).st_ino
            self.assertEqual(admin("restore", source, cwd=world.folder).returncode, 0)
            self.assertEqual(world.read(), shorter)
            self.assertEqual(os.stat(world.path).st_ino, inode)

    def test_refusals(self):
        damaged = sound_world()
        put(damaged, item_offset(2, 1), b"\xff\xff")
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            source = os.path.join(dest, "damaged")
            with open(source, "wb") as f:
                f.write(bytes(damaged))
            result = admin("restore", source, cwd=world.folder)
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"cavern 2, name (item 1): stored length above 126", result.stdout)
            self.assertEqual(admin("restore", world.path, cwd=world.folder).returncode, 2)
            self.assertEqual(admin("restore", "UMOOTX", cwd=world.folder).returncode, 2)
            self.assertEqual(world.read(), bytes(sound_world()))
            self.assertEqual(os.listdir(world.folder), ["UMOOTX"])  # nothing saved either
            forced = admin("restore", "--force", source, cwd=world.folder)
            self.assertEqual(forced.returncode, 0, forced.stderr)
            self.assertEqual(world.read(), bytes(damaged))


def tunnels_world(tunnels):
    """Caverns with the given tunnels, cavern 1 first, each with a name and
    a wall line of its own."""
    image = bytearray()
    for number, exits in enumerate(tunnels, start=1):
        put_cavern(image, number, "C%d" % number, exits, "BY%d" % number, ["LINE %d" % number])
    return image


def with_tunnels(image, number, tunnels):
    """`image` with cavern `number`'s six tunnel items as given."""
    image = bytearray(image)
    padded = list(tunnels) + [0] * (6 - len(tunnels))
    for slot, value in enumerate(padded):
        put(image, item_offset(number, 2 + slot), number_item(value))
    return bytes(image)


class Cut(unittest.TestCase):
    def one_way_world(self):
        """The sound world, and a one-way tunnel from cavern 1 to cavern 2 in
        slot 3 (a DIG killed between its writes)."""
        image = sound_world()
        put(image, item_offset(1, 4), number_item(2))
        return image

    def test_a_one_way_tunnel_is_found_and_mended(self):
        with World(bytes(self.one_way_world())) as world:
            checked = admin("check", cwd=world.folder)
            self.assertEqual(checked.stdout.decode().splitlines(),
                             ["caverns 1 and 2: 1 has 2 tunnels to 2, but 2 has 1 tunnel to 1"])
            # cut takes both ends, which would leave HALL with none.
            refused = admin("cut", "1", "3", cwd=world.folder)
            self.assertEqual((refused.returncode, refused.stdout), (2, b""))
            self.assertEqual(world.read(), bytes(self.one_way_world()))
            result = admin("mend", cwd=world.folder)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(result.stdout.decode(), "cavern 2, tunnel 2: to cavern 1 added\n")
            self.assertEqual(world.read(), with_tunnels(self.one_way_world(), 2, [1, 1]))
            self.assertEqual(admin("check", cwd=world.folder).stdout,
                             b"UMOOTX: 3 caverns, 6 tunnels, no problems found\n")

    def test_both_ends_are_cut_and_the_later_tunnels_move_down(self):
        # Caverns 1 and 2 linked twice: slot 1 of cavern 1 goes, and the last
        # of cavern 2's tunnels back (slot 3, after the one to cavern 3).
        image = bytes(tunnels_world([[2, 3, 2], [1, 3, 1], [1, 2]]))
        expected = with_tunnels(with_tunnels(image, 1, [3, 2]), 2, [1, 3])
        for args in (["cut", "1", "1"], ["cut", "--both", "1", "1"]):
            with self.subTest(args=args), World(image) as world:
                result = admin(*args, cwd=world.folder)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout.decode(), "cavern 1, tunnel 1 (to cavern 2) cut\n"
                                                         "cavern 2, tunnel 3 (to cavern 1) cut\n")
                self.assertEqual(world.read(), expected)
                self.assertEqual(admin("check", cwd=world.folder).returncode, 0)

    def test_a_cut_that_would_leave_a_used_cavern_without_a_tunnel_is_refused(self):
        rows = [
            ("the only tunnel of cavern 1", [[2], [1, 3], [2]], ["cut", "1", "1"], "cavern 1"),
            ("the only tunnel of the top cavern", [[2, 3], [1], [1]], ["cut", "3", "1"], "cavern 3"),
            ("its way back, the top cavern's only one", [[2, 3], [1], [1]], ["cut", "1", "2"], "cavern 3"),
            ("a single tunnel both ways", [[2], [1]], ["cut", "--both", "1", "1"], "caverns 1 and 2"),
        ]
        for what, tunnels, args, emptied in rows:
            image = bytes(tunnels_world(tunnels))
            with self.subTest(what), World(image) as world:
                result = admin(*args, cwd=world.folder)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr.decode(),
                                 "undermoot-admin: the cut would leave %s with no tunnel; a used cavern never "
                                 "becomes vacant (vacate takes the top cavern away)\n" % emptied)
                self.assertEqual(world.read(), image)

    def test_a_damaged_number_and_a_gap(self):
        image = sound_world()
        put(image, item_offset(2, 3), number_item(2.4))
        put(image, item_offset(1, 5), number_item(3))  # tunnel 4 after the empty tunnel 3
        with World(bytes(image)) as world:
            cut = admin("cut", "--both", "2", "2", cwd=world.folder)
            self.assertEqual(cut.stdout.decode(), "cavern 2, tunnel 2 (holding 2.4000001) cut\n")
            gap = admin("cut", "1", "3", cwd=world.folder)
            self.assertEqual(gap.stdout.decode(), "cavern 1, tunnel 3 (empty) cut\n")
            self.assertEqual(admin("check", cwd=world.folder).stdout.decode().splitlines(),
                             ["caverns 1 and 3: 1 has 2 tunnels to 3, but 3 has 1 tunnel to 1"])
            self.assertEqual(admin("cut", "1", "6", cwd=world.folder).returncode, 2)  # holds no tunnel


class Vacate(unittest.TestCase):
    def test_the_top_cavern_goes_and_every_tunnel_to_it_and_building_goes_on(self):
        # DEEP (cavern 4) hangs from HALL and PIT, twice from PIT. Its 15
        # records are zeroed as far as the file reaches (its length stays);
        # HALL's and PIT's tunnels to it are cut.
        image = sound_world()
        put_cavern(image, 4, "DEEP", [2, 3, 3], "DEE", ["DEEP LINE"])
        image = with_tunnels(with_tunnels(image, 2, [1, 4]), 3, [4, 1, 4])
        with World(image) as world:
            result = admin("vacate", "4", cwd=world.folder)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(result.stdout.decode(), "cavern 4 vacated\n"
                                                     "cavern 2, tunnel 2 (to cavern 4) cut\n"
                                                     "cavern 3, tunnel 1 (to cavern 4) cut\n"
                                                     "cavern 3, tunnel 3 (to cavern 4) cut\n")
            expected = bytearray(with_tunnels(with_tunnels(image, 2, [1]), 3, [1]))
            expected[item_offset(4, 1):] = b"\0" * (len(image) - item_offset(4, 1))
            self.assertEqual(world.read(), bytes(expected))
            self.assertEqual(admin("check", cwd=world.folder).stdout,
                             b"UMOOTX: 3 caverns, 4 tunnels, no problems found\n")
            # BUILD from HALL takes cavern 4 again; DIG from there finds PIT.
            built = world.visit(visit_answers("NO", "MOVE", "1", "BUILD", "NEW", "ME", "MOVE", "2",
                                              "DIG", "PIT", "OUT"))
            self.assertIn(DIG_DONE, built.stdout)
            self.assertEqual(admin("check", cwd=world.folder).stdout,
                             b"UMOOTX: 4 caverns, 8 tunnels, no problems found\n")
            self.assertEqual(parse_cavern(world.read(), 4).tunnels, [2, 3, 0, 0, 0, 0])

    def test_refusals(self):
        image = sound_world()
        put_cavern(image, 4, "DEEP", [3], "DEE")
        image = with_tunnels(image, 3, [4])  # PIT's only tunnel leads to DEEP
        rows = [
            (["vacate", "1"], "cavern 1, where every visit starts, is never vacated"),
            (["vacate", "3"], "cavern 4 above cavern 3 is used; only the top cavern is vacated"),
            (["vacate", "2"], "cavern 3 above cavern 2 is used; only the top cavern is vacated"),
            (["vacate", "4"], "vacating cavern 4 would leave cavern 3 with no tunnel; a used cavern never "
                              "becomes vacant (vacate takes the top cavern away)"),
            (["vacate"], "usage: undermoot-admin vacate N"),
            (["vacate", "51"], "the cavern must be a whole number from 1 to 50, not '51'"),
        ]
        with World(image) as world:
            for args, said in rows:
                with self.subTest(args=args):
                    result = admin(*args, cwd=world.folder)
                    self.assertEqual((result.returncode, result.stdout), (2, b""))
                    self.assertEqual(result.stderr.decode(), "undermoot-admin: %s\n" % said)
            self.assertEqual(world.read(), image)


class Locks(unittest.TestCase):
    """Each command waits for the lock that a visitor's command holds."""

    def test_commands_wait_for_the_visitors_lock(self):
        rows = [(["check"], "change"), (["map"], "change"), (["show"], "change"),
                (["backup", "copy"], "change"), (["erase", "2", "1"], "read"), (["name", "2", "X"], "read"),
                (["write", "2", "X"], "read")]
        for args, kind in rows:
            with self.subTest(args=args), World(bytes(wall_world(["A", "B"]))) as world, \
                    visitors.LockHolder(world.path) as holder:
                if kind == "change":
                    holder.lock()
                else:
                    holder.lock_shared()
                tool = subprocess.Popen([ADMIN, *args], cwd=world.folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    visitors.wait_until(lambda: visitors.waits_for_lock(tool.pid, world.path),
                                        what="%s waiting for the lock" % args[0])
                finally:
                    holder.unlock()
                self.assertEqual(tool.wait(timeout=10), 0)


def wall_of(path, cavern):
    with open(path, "rb") as f:
        return parse_cavern(f.read(), cavern).wall


class WithVisitorsInTheWorld(unittest.TestCase):
    def test_erase_and_backup_between_visitors_writes(self):
        image = bytearray()
        put_cavern(image, 1, tunnels=[2], wall=["OLD1", "RUDE", "OLD3"])
        put_cavern(image, 2, "HALL", [1], "ANN", ["H1"])
        with World(bytes(image)) as world, tempfile.TemporaryDirectory() as dest:
            with visitors.Crowd(world.folder) as crowd:
                a, _ = crowd.start()
                b, _ = crowd.start()
                a.answers("WRITE", "A1", "A2")   # mid-WRITE in cavern 1
                b.answer("MOVE")
                b.answers("WRITE", "B1")         # mid-WRITE in cavern 2
                erased = admin("erase", "1", "2", cwd=world.folder)
                self.assertEqual(erased.returncode, 0, erased.stderr)
                saved = admin("backup", os.path.join(dest, "saved"), cwd=world.folder)
                self.assertEqual(saved.returncode, 0, saved.stderr)
                a.answers("END", "MOVE", "MOVE")
                a.leave()
                b.leave("END")
            # Nothing lost: the erase stays, both visitors' lines are there.
            self.assertEqual(wall_of(world.path, 1), ["OLD1", "OLD3", "A1", "A2", "", "", ""])
            self.assertEqual(wall_of(world.path, 2), ["H1", "B1", "", "", "", "", ""])
            # The backup holds the world as it was between the commands.
            self.assertEqual(wall_of(os.path.join(dest, "saved"), 1), ["OLD1", "OLD3", "", "", "", "", ""])
            self.assertEqual(admin("check", cwd=world.folder).returncode, 0)
            # A's view back in cavern 1 shows its lines below the erase.
            self.assertIn(view("", "", ["OLD1", "OLD3", "A1", "A2"]), a.transcript)

    def test_backups_taken_during_visits_hold_whole_commands(self):
        """Visitors build caverns and fill walls while backups are taken:
        every backup checks clean, and every wall in it is one visitor's
        seven lines or the wall before them."""
        image = bytearray()
        put_cavern(image, 1, tunnels=[2], wall=["START"])
        put_cavern(image, 2, "HALL", [1], "ANN")
        with World(bytes(image)) as world, tempfile.TemporaryDirectory() as dest:
            def visit(k):
                lines_ = ["V%d LINE %d" % (k, i) for i in range(1, 8)]
                answers = ["NO", "MOVE", "BUILD", "ROOM %d" % k, "V%d" % k, "WRITE", *lines_, "OUT"]
                return world.visit(visit_answers(*answers))

            results = []
            visitors = [threading.Thread(target=lambda k=k: results.append(visit(k))) for k in range(6)]
            for t in visitors:
                t.start()
            backups = 0
            while any(t.is_alive() for t in visitors) or backups < 3:
                copy = os.path.join(dest, "saved")
                self.assertEqual(admin("backup", copy, cwd=world.folder).returncode, 0)
                backups += 1
                checked = admin("-f", copy, "check", cwd=dest)
                self.assertEqual(checked.returncode, 0, checked.stdout)
                wall = wall_of(copy, 2)
                owners = {line.split(" ")[0] for line in wall if line}
                self.assertTrue(wall == [""] * 7 or (len(owners) == 1 and all(wall)), wall)
                if backups > 200:
                    break
            for t in visitors:
                t.join(timeout=30)
            self.assertEqual([r.returncode for r in results], [0] * 6)
            # Six visitors built from cavern 2: five fit (one tunnel goes back).
            rooms = [c for c in parse_world(world.read()).values() if c.used and c.name.startswith("ROOM ")]
            self.assertEqual(len(rooms), 5)
            self.assertEqual(admin("check", cwd=world.folder).returncode, 0)


if __name__ == "__main__":
    unittest.main()
