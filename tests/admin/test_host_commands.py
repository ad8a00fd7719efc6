"""What a host keeps a world with over the years: naming, signing and
writing on a cavern, backups kept to a number, one cavern put back from a
backup, restore's refusal of a copy with nothing in it, and a cut that
would split the world."""

import os
import shutil
import subprocess
import tempfile
import unittest

from test_admin import ADMIN, admin, item_offset, sound_world, tunnels_world, visit_answers, with_tunnels
from transcripts import view
from undermoot import CAVERN, RECORD, UNPRIVILEGED, World, can_drop_privileges, number_item, parse_cavern, put, put_cavern, text_item

USAGE_ERROR = 2


def dated(stamp, k=None):
    return "UMOOTX-" + stamp + ("" if k is None else "-%d" % k)


class NameCreatorWrite(unittest.TestCase):
    def test_a_new_world_named_signed_and_written_on_before_the_first_visitor(self):
        # Cavern 1 of a folder with no world yet: the world is made, as the
        # program makes it, and cavern 1 written whole (15 records, the
        # last wall line empty: 1,794 bytes).
        with World() as world:
            said = [admin("name", "1", "THE", "ENTRANCE", cwd=world.folder),
                    admin("creator", "--", "1", "-", "host", cwd=world.folder),
                    admin("write", "1", "-", "BE", "KIND", cwd=world.folder)]
            self.assertEqual([(r.returncode, r.stderr) for r in said], [(0, b"")] * 3)
            self.assertEqual([r.stdout.decode() for r in said],
                             ["UMOOTX: a new world made\ncavern 1, name set: 'THE ENTRANCE'\n",
                              "cavern 1, creator set: '- host'\n",
                              "cavern 1, wall line 1 written\n"])
            expected = bytearray()
            put_cavern(expected, 1, "THE ENTRANCE", [], "- host", ["- BE KIND"])
            self.assertEqual(world.read(), bytes(expected))
            self.assertEqual(len(expected), 1794)
            seen = world.visit(visit_answers("NO", "OUT")).stdout
            self.assertIn(view("THE ENTRANCE", "- host", ["- BE KIND"]), seen)

    def test_texts_at_their_limits_in_bytes(self):
        e_acute = "\u00e9"  # two bytes in UTF-8
        rows = [
            (["name", "2", "N" * 56], 0),
            (["name", "2", "N" * 57], USAGE_ERROR),
            (["name", "2", e_acute * 28], 0),
            (["name", "2", "N" + e_acute * 28], USAGE_ERROR),
            (["creator", "2", "C" * 20], 0),
            (["creator", "2", "C" * 21], USAGE_ERROR),
            (["creator", "2", e_acute * 10 + "C"], USAGE_ERROR),
            (["write", "2", "W" * 56], 0),
            (["write", "2", "W" * 57], USAGE_ERROR),
            (["write", "2", "W" * 28, "W" * 27], 0),  # 28 + blank + 27
            (["write", "2", "W" * 28, "W" * 28], USAGE_ERROR),
        ]
        for args, status in rows:
            with self.subTest(args=[a[:3] + "..." for a in args]), World(bytes(sound_world())) as world:
                result = admin(*args, cwd=world.folder)
                self.assertEqual(result.returncode, status, result.stderr)
                cavern = parse_cavern(world.read(), 2)
                text = " ".join(args[2:]).encode("utf-8").decode("latin-1")
                stored = {"name": cavern.name, "creator": cavern.creator, "write": cavern.wall[2]}[args[0]]
                if status == 0:
                    self.assertEqual(stored, text)
                else:
                    self.assertEqual(world.read(), bytes(sound_world()))
                    self.assertRegex(result.stderr.decode(), r"at most (56|20) bytes, not \d+")

    def test_refusals_write_nothing(self):
        rows = [
            (["name", "0", "X"], "from 1 to 50, not '0'"),
            (["name", "51", "X"], "from 1 to 50, not '51'"),
            (["creator", "1.5", "X"], "from 1 to 50, not '1.5'"),
            (["write", "two", "X"], "from 1 to 50, not 'two'"),
            (["name"], "usage: undermoot-admin name N TEXT"),
            (["write", "4", "X"], "cavern 4 is vacant"),
            (["name", "9", "X"], "cavern 9 is vacant"),
            (["write", "2"], "write needs a text"),
            (["write", "2", ""], "write needs a text"),
            (["write", "2", "TAB\tHERE"], "a control character or bytes that are not UTF-8 ('TAB\\x09HERE')"),
            (["name", "2", "ESC\x1b[2J"], "a control character"),
            (["creator", "2", "C1 \u0085"], "a control character"),
            (["name", "2", "bad \udce9 byte"], "('bad \\xE9 byte')"),
        ]
        with World(bytes(sound_world())) as world:
            for args, said in rows:
                with self.subTest(args=args):
                    result = admin(*[a.encode("utf-8", "surrogateescape") for a in args], cwd=world.folder)
                    self.assertEqual((result.returncode, result.stdout), (USAGE_ERROR, b""))
                    self.assertIn(said, result.stderr.decode())
                    self.assertRegex(result.stderr.decode(), r"\Aundermoot-admin: [^\n]+\n\Z")
            self.assertEqual(world.read(), bytes(sound_world()))
        # Only cavern 1's texts make a world where there is none.
        with World() as world:
            for args in (["name", "2", "X"], ["write", "3", "X"], ["erase", "1", "name"]):
                self.assertEqual(admin(*args, cwd=world.folder).returncode, USAGE_ERROR)
            self.assertFalse(os.path.exists(world.path))

    def test_an_empty_name_is_made_empty_as_erase_makes_it(self):
        image = sound_world()
        put(image, item_offset(2, 1) + 40, b"OLD TAIL")
        with World(bytes(image)) as world:
            result = admin("name", "2", cwd=world.folder)
            self.assertEqual((result.returncode, result.stdout), (0, b"cavern 2, name made empty\n"))
            expected = put(bytearray(image), item_offset(2, 1), b"\0" * RECORD)
            self.assertEqual(world.read(), bytes(expected))

    def test_a_name_another_cavern_has_is_taken_with_a_note(self):
        with World(bytes(sound_world())) as world:
            result = admin("name", "3", "HALL", cwd=world.folder)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout.decode(), "cavern 3, name set: 'HALL'\n"
                                                     "note: caverns 2 and 3 are all named 'HALL'; DIG finds only "
                                                     "cavern 2\n")
            self.assertEqual(parse_cavern(world.read(), 3).name, "HALL")

    def test_write_fills_the_first_empty_line_then_scrolls_a_full_wall(self):
        image = sound_world()
        put_cavern(image, 2, "HALL", [1], "ANN", ["L%d" % k for k in range(1, 8)])
        put_cavern(image, 3, "PIT", [1], "BOB", ["ONE", "", "HIDDEN"])
        with World(bytes(image)) as world:
            full = admin("write", "2", "NEW", cwd=world.folder)
            self.assertEqual(full.stdout.decode(), "cavern 2, wall line 7 written; the oldest line scrolled off\n")
            gap = admin("write", "3", "TWO", cwd=world.folder)
            self.assertEqual(gap.stdout.decode(), "cavern 3, wall line 2 written\n")
            caverns = [parse_cavern(world.read(), n) for n in (2, 3)]
            self.assertEqual(caverns[0].wall, ["L2", "L3", "L4", "L5", "L6", "L7", "NEW"])
            self.assertEqual(caverns[1].wall, ["ONE", "TWO", "HIDDEN", "", "", "", ""])
            self.assertEqual([c.tunnels for c in caverns], [[1, 0, 0, 0, 0, 0]] * 2)


class BackupKept(unittest.TestCase):
    def test_dated_copies_beyond_the_newest_are_removed_and_nothing_else(self):
        old = ["20200101-000000", "20210101-000000"]
        removed = [dated(old[0])] + [dated(old[0], k) for k in range(2, 10)]
        kept = [dated(old[0], 10), dated(old[1])]  # -10 is newer than -9
        look_alikes = [
            "UMOOTX-20200101-000000-1", "UMOOTX-20200101-000000-01", "UMOOTX-20200101-000000-0",
            "UMOOTX-20200101-000000.bak", "UMOOTX-20200101-000000-2x", "xUMOOTX-20200101-000000",
            "UMOOTX-2020011-000000", "UMOOTX-20200101_000000", "UMOOTX", "notes.txt", ".UMOOTX-20200101-000000.part-1",
        ]
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            for name in removed + kept + look_alikes:
                with open(os.path.join(dest, name), "wb") as f:
                    f.write(b"OLD")
            # Named like copies, but a link (to the oldest copy) and a folder.
            os.symlink(os.path.join(dest, removed[1]), os.path.join(dest, dated("20190101-000000")))
            os.mkdir(os.path.join(dest, dated("20190101-000000", 2)))
            others = sorted(set(os.listdir(dest)) - set(removed) - set(kept))
            result = admin("backup", "--keep", "3", dest, cwd=world.folder)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            lines = result.stdout.decode().splitlines()
            made = lines[0][len("copied 5634 bytes to "):]
            self.assertEqual(lines[1:], ["removed " + os.path.join(dest, name)
                                         for name in sorted(removed, key=lambda n: (n[:22], int(n[23:] or 1)),
                                                            reverse=True)])
            self.assertEqual(sorted(os.listdir(dest)), sorted(others + kept + [os.path.basename(made)]))
            again = admin("backup", "--keep", "1", dest, cwd=world.folder)
            self.assertEqual(again.returncode, 0)
            self.assertEqual(sorted(os.listdir(dest)), sorted(others + [os.path.basename(
                again.stdout.decode().splitlines()[0][len("copied 5634 bytes to "):])]))

    def test_keep_refusals(self):
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            plain = os.path.join(dest, "plain")
            open(plain, "wb").close()
            rows = [
                (["--keep", "0", dest], "--keep must be a whole number from 1 to 10000, not '0'"),
                (["--keep", "-1", dest], "--keep must be a whole number from 1 to 10000, not '-1'"),
                (["--keep", "ten", dest], "--keep must be a whole number from 1 to 10000, not 'ten'"),
                (["--keep", "10001", dest], "--keep must be a whole number from 1 to 10000, not '10001'"),
                (["--keep"], "--keep needs a value"),
                (["--keep", "3", plain], "%s: not a folder (--keep needs a folder)" % plain),
                (["--keep", "3", os.path.join(dest, "none")], os.path.join(dest, "none")),
                (["--keep", "3", world.folder], "the world's own folder"),
                (["--keep", "3", "."], "the world's own folder"),
            ]
            for args, said in rows:
                with self.subTest(args=args):
                    result = admin("backup", *args, cwd=world.folder)
                    self.assertEqual((result.returncode, result.stdout), (USAGE_ERROR, b""))
                    self.assertIn(said, result.stderr.decode())
            self.assertEqual(os.listdir(dest), ["plain"])
            self.assertEqual(os.listdir(world.folder), ["UMOOTX"])

    def test_a_destination_whose_folder_is_missing_is_refused_before_anything_is_written(self):
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            plain = os.path.join(dest, "plain")
            open(plain, "wb").close()
            rows = [
                (os.path.join(dest, "nosuch", "nightly"), os.path.join(dest, "nosuch") + " does not exist"),
                (os.path.join(dest, "nightly") + "/", os.path.join(dest, "nightly") + " does not exist"),
                (os.path.join(dest, "nightly") + "//", os.path.join(dest, "nightly") + " does not exist"),
                (plain + "/", plain + " is not a folder"),
                (os.path.join(plain, "copy"), plain + " is not a folder"),
            ]
            for target, said in rows:
                with self.subTest(target=target):
                    result = admin("backup", target, cwd=world.folder)
                    self.assertEqual((result.returncode, result.stdout), (USAGE_ERROR, b""))
                    self.assertEqual(result.stderr.decode(),
                                     "undermoot-admin: %s: the folder %s; nothing copied\n" % (target, said))
            self.assertEqual(os.listdir(dest), ["plain"])

    @unittest.skipUnless(can_drop_privileges(), "needs root to run the tool as nobody")
    def test_a_folder_the_tool_may_not_write_in_is_named_never_the_temporary_file(self):
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            tool = os.path.join(dest, "undermoot-admin")
            shutil.copy(ADMIN, tool)
            os.chmod(dest, 0o555)
            copy = os.path.join(dest, "copy")
            result = subprocess.run(UNPRIVILEGED + [tool, "backup", copy], cwd=world.folder, capture_output=True,
                                    timeout=20)
            self.assertEqual((result.returncode, result.stdout), (USAGE_ERROR, b""))
            self.assertEqual(result.stderr.decode(), "undermoot-admin: %s: Permission denied\n" % copy)
            self.assertEqual(sorted(os.listdir(dest)), ["undermoot-admin"])


class RestoreNothing(unittest.TestCase):
    def test_a_copy_of_zeros_is_refused_unless_forced(self):
        entrance_only = bytearray()
        put_cavern(entrance_only, 1, wall=["ONLY WRITTEN HERE"])  # vacant, but a world
        rows = [(b"\0" * 96000, 1), (b"\0" * 10, 1), (b"\0" * 100000, 1), (bytes(entrance_only), 0)]
        for copy, status in rows:
            with self.subTest(length=len(copy), status=status), World(bytes(sound_world())) as world, \
                    tempfile.TemporaryDirectory() as dest:
                source = os.path.join(dest, "copy")
                with open(source, "wb") as f:
                    f.write(copy)
                result = admin("restore", source, cwd=world.folder)
                self.assertEqual(result.returncode, status, result.stderr)
                if status:
                    self.assertEqual(result.stdout.decode(), "%s: no tunnel and no text in any cavern; nothing "
                                                             "restored (restore --force takes it all the same)\n"
                                     % source)
                    self.assertEqual(world.read(), bytes(sound_world()))
                    self.assertEqual(os.listdir(world.folder), ["UMOOTX"])
                    forced = admin("restore", "--force", source, cwd=world.folder)
                    self.assertEqual(forced.returncode, 0, forced.stderr)
                self.assertEqual(world.read(), copy[:96000])


class RestoreOneCavern(unittest.TestCase):
    def backup_and_vandalised(self):
        """The backup: cavern 2 as sound_world has it. Since then a visitor
        dug from cavern 2 to cavern 3, and a vandal rewrote cavern 2's wall,
        and a host renamed it (a longer name over the shorter one)."""
        backup = bytes(sound_world())
        live = bytearray(with_tunnels(with_tunnels(backup, 2, [1, 3]), 3, [1, 2]))
        put_cavern(live, 2, "RUDE NAME HERE", [1, 3], "VANDAL", ["RUDE"] * 7)
        return backup, bytes(live)

    def test_texts_come_back_and_the_tunnels_stay(self):
        backup, live = self.backup_and_vandalised()
        with World(live) as world, tempfile.TemporaryDirectory() as dest:
            source = os.path.join(dest, "backup")
            with open(source, "wb") as f:
                f.write(backup)
            result = admin("restore", "--cavern", "2", source, cwd=world.folder)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(result.stdout.decode(), "as it was:\n"
                                                     "cavern 2\n"
                                                     "  name:    'RUDE NAME HERE'\n"
                                                     "  creator: 'VANDAL'\n"
                                                     "  tunnels: 1 3 0 0 0 0\n"
                                                     "  wall:\n" + "".join("    %d 'RUDE'\n" % k for k in range(1, 8)) +
                             "cavern 2: name, creator and wall restored from %s\n" % source)
            # The items of cavern 2 as the backup has them, its tunnels as
            # they are live, every other cavern untouched.
            expected = bytearray(live)
            put_cavern(expected, 2, "HALL", [1, 3], "ANN", ["H1", "H2"])
            now = world.read()
            for n in (1, 2, 3):
                self.assertEqual(vars(parse_cavern(now, n)), vars(parse_cavern(bytes(expected), n)))
            self.assertEqual(now[:CAVERN], live[:CAVERN])
            self.assertEqual(now[2 * CAVERN:], live[2 * CAVERN:])
            self.assertEqual(admin("check", cwd=world.folder).returncode, 0)

    def test_refusals_write_nothing(self):
        backup, live = self.backup_and_vandalised()
        damaged = put(bytearray(backup), item_offset(2, 12), b"\xff\xff")
        short = backup[:CAVERN + 10]
        rows = [
            ("vacant in the copy", backup + bytes(CAVERN), ["--cavern", "4"], 1, "cavern 4 is vacant there"),
            ("vacant in the world", bytes(put_cavern(bytearray(backup), 4, "X", [1])), ["--cavern", "4"], 1,
             "cavern 4 is vacant in the world"),
            ("a damaged text in the copy", bytes(damaged), ["--cavern", "2"], 1,
             "cavern 2, wall line 4 (item 12): stored length above 126; nothing restored"),
            ("a copy ending before the cavern", short, ["--cavern", "3"], 1,
             "%d bytes, ending before cavern 3; nothing restored" % len(short)),
            ("a cavern number out of range", backup, ["--cavern", "51"], USAGE_ERROR, "from 1 to 50, not '51'"),
            ("with --force", backup, ["--cavern", "2", "--force"], USAGE_ERROR, "usage:"),
        ]
        for what, copy, args, status, said in rows:
            with self.subTest(what), World(live) as world, tempfile.TemporaryDirectory() as dest:
                source = os.path.join(dest, "backup")
                with open(source, "wb") as f:
                    f.write(copy)
                result = admin("restore", *args, source, cwd=world.folder)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(said, (result.stdout + result.stderr).decode())
                self.assertEqual(world.read(), live)
                self.assertEqual(os.listdir(world.folder), ["UMOOTX"])
        with World(live) as world:
            result = admin("restore", "--cavern", "2", world.path, cwd=world.folder)
            self.assertEqual(result.returncode, USAGE_ERROR)
            self.assertIn(b"is the live world itself", result.stderr)
            self.assertEqual(world.read(), live)


def five_in_a_row():
    """Caverns 1 to 5 in a row, each built from the one before."""
    return bytes(tunnels_world([[2], [1, 3], [2, 4], [3, 5], [4]]))


class CutNeverSplits(unittest.TestCase):
    def test_a_cut_that_leaves_caverns_out_of_reach_is_refused_unless_forced(self):
        image = five_in_a_row()
        with World(image) as world:
            refused = admin("cut", "3", "2", cwd=world.folder)
            self.assertEqual((refused.returncode, refused.stdout), (USAGE_ERROR, b""))
            self.assertEqual(refused.stderr.decode(),
                             "undermoot-admin: the cut would leave caverns 4 and 5 out of reach from cavern 1 "
                             "(cut --force cuts all the same; vacate takes a part cut off away from its top "
                             "cavern down, DIG joins it again)\n")
            self.assertEqual(world.read(), image)
            forced = admin("cut", "--force", "3", "2", cwd=world.folder)
            self.assertEqual(forced.returncode, 0, forced.stderr)
            self.assertEqual(admin("check", cwd=world.folder).stdout.decode().splitlines(),
                             ["cavern 4: cannot be reached from cavern 1", "cavern 5: cannot be reached from cavern 1"])

    def test_a_cut_around_a_ring_is_taken(self):
        # 1-2-3-1: either way round still reaches every cavern.
        image = bytes(tunnels_world([[2, 3], [1, 3], [2, 1]]))
        with World(image) as world:
            result = admin("cut", "2", "2", cwd=world.folder)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(admin("check", cwd=world.folder).returncode, 0)


class VacateTwice(unittest.TestCase):
    def test_a_cavern_that_holds_nothing_is_left_alone(self):
        image = five_in_a_row()
        with World(image) as world:
            result = admin("vacate", "7", cwd=world.folder)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(result.stdout.decode(), "cavern 7 is vacant and holds nothing; nothing to do\n")
            self.assertEqual(world.read(), image)
            done = admin("vacate", "5", cwd=world.folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            after = world.read()
            again = admin("vacate", "5", cwd=world.folder)
            self.assertEqual(again.stdout.decode(), "cavern 5 is vacant and holds nothing; nothing to do\n")
            self.assertEqual(world.read(), after)

    def test_a_vacant_cavern_that_still_holds_something_is_vacated(self):
        # A vacate stopped after tunnel 1 was zeroed: the name and a tunnel
        # after the empty tunnel 1 are still there.
        image = bytearray(five_in_a_row())
        put(image, item_offset(6, 1), text_item("STRAY"))
        put(image, item_offset(6, 3), number_item(5))
        with World(bytes(image)) as world:
            result = admin("vacate", "6", cwd=world.folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.decode(), "cavern 6 vacated\n")
            self.assertEqual(parse_cavern(world.read(), 6).name, "")


if __name__ == "__main__":
    unittest.main()
