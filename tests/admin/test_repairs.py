"""mend on worlds that changes stopped half way left, restore's refusal of an
empty copy, and dated copies made within one second."""

import os
import tempfile
import unittest

import kill_points
from test_admin import ADMIN, admin, dated_names, item_offset, sound_world, tunnels_world, with_tunnels
from undermoot import CAVERN, RECORD, World, put, put_cavern, number_item, text_item


def keep_me_world():
    """Caverns 1 to 3 linked, cavern 4 whose only tunnel leads to cavern 5,
    vacant but for its texts (an older tool emptied it)."""
    image = tunnels_world([[2, 3], [1], [1], [5]])
    put_cavern(image, 5, "KEEP ME", [], "ZED", ["precious"])
    return bytes(image)


class Mend(unittest.TestCase):
    def test_each_kind_of_mend(self):
        sound = bytes(sound_world())
        built = bytearray(sound)
        put_cavern(built, 4, "NEW", [2], "ME")
        rows = [
            # DIG from HALL to PIT stopped after HALL was written: PIT gets
            # its way back in its first free slot.
            ("a DIG stopped between its writes", with_tunnels(sound, 2, [1, 3]),
             ["cavern 3, tunnel 2: to cavern 2 added"], with_tunnels(with_tunnels(sound, 2, [1, 3]), 3, [1, 2])),
            # BUILD from HALL stopped after the new cavern 4 was written.
            ("a BUILD stopped between its writes", bytes(built),
             ["cavern 2, tunnel 2: to cavern 4 added"], with_tunnels(bytes(built), 2, [1, 4])),
            ("a doubled one-way tunnel", with_tunnels(sound, 1, [2, 3, 2, 2]),
             ["cavern 2, tunnel 2: to cavern 1 added", "cavern 2, tunnel 3: to cavern 1 added"],
             with_tunnels(with_tunnels(sound, 1, [2, 3, 2, 2]), 2, [1, 1, 1])),
            ("a tunnel to a vacant cavern", with_tunnels(sound, 1, [2, 3, 9]),
             ["cavern 1, tunnel 3: to cavern 9 cut"], sound),
            # Cutting cavern 4's only tunnel would empty it: cavern 5 is
            # written as DIG writes a slot it digs into, its texts kept.
            ("the only tunnel of a cavern to a vacant one", keep_me_world(),
             ["cavern 5, tunnel 1: to cavern 4 added"], with_tunnels(keep_me_world(), 5, [4])),
            # A slot never written: the texts empty, as DIG writes it.
            ("the only tunnel of a cavern to a slot never written", bytes(tunnels_world([[2], [1], [4]])),
             ["cavern 4, tunnel 1: to cavern 3 added"],
             bytes(put_cavern(tunnels_world([[2], [1], [4]]), 4, "", [3]))),
        ]
        for what, before, lines, after in rows:
            with self.subTest(what), World(before) as world:
                dry = admin("mend", "--dry-run", cwd=world.folder)
                self.assertEqual((dry.returncode, dry.stderr), (0, b""))
                self.assertEqual(dry.stdout.decode().splitlines(), lines)
                self.assertEqual(world.read(), before, "--dry-run wrote")
                done = admin("mend", cwd=world.folder)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(done.stdout.decode().splitlines(), lines)
                self.assertEqual(world.read(), after)
                checked = admin("check", cwd=world.folder).stdout.decode()
                self.assertNotIn(" tunnel to ", checked)
                self.assertNotIn(" tunnels to ", checked)
                self.assertNotIn("which is vacant", checked)
                again = admin("mend", cwd=world.folder)
                self.assertEqual((again.returncode, again.stdout), (0, b""))

    def test_no_free_slot_cuts_the_surplus_and_what_cannot_be_mended_is_named(self):
        # Cavern 1 is full. Cavern 2 has two tunnels back: its last is cut.
        # Cavern 8's only tunnel leads to cavern 1, which has none to it:
        # neither can be done.
        exits = [[2, 3, 4, 5, 6, 7], [1, 1]] + [[1]] * 5 + [[1]]
        before = bytes(tunnels_world(exits))
        with World(before) as world:
            lines = ["cavern 2, tunnel 2: to cavern 1 cut",
                     "caverns 1 and 8: not mended: cavern 1 has no free tunnel slot, and cutting would leave "
                     "cavern 8 with no tunnel"]
            dry = admin("mend", "--dry-run", cwd=world.folder)
            self.assertEqual((dry.returncode, dry.stdout.decode().splitlines()), (1, lines))
            self.assertEqual(world.read(), before)
            done = admin("mend", cwd=world.folder)
            self.assertEqual((done.returncode, done.stdout.decode().splitlines()), (1, lines))
            self.assertEqual(world.read(), with_tunnels(before, 2, [1]))

    def test_a_vacant_slot_with_a_damaged_text_is_named(self):
        image = bytearray(keep_me_world())
        put(image, item_offset(5, 9), b"\xff\xff")
        with World(bytes(image)) as world:
            done = admin("mend", cwd=world.folder)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout.decode(),
                             "cavern 4, tunnel 1: leads to the vacant cavern 5, not mended: its wall line 1 "
                             "(item 9) is damaged (erase it first)\n")
            self.assertEqual(world.read(), bytes(image))
            self.assertEqual(admin("erase", "5", "1", cwd=world.folder).returncode, 2)  # vacant: lines stay
            self.assertEqual(admin("-f", world.path, "mend", "--bogus", cwd=world.folder).returncode, 2)


def chain_world(top, exits=None):
    """Caverns 1 to `top` in a row, each leading to the one before and the
    one after it; `exits` gives some caverns other tunnels."""
    rows = [[2]] + [[n - 1, n + 1] for n in range(2, top)] + [[top - 1]]
    for number, tunnels in (exits or {}).items():
        rows[number - 1] = tunnels
    return tunnels_world(rows)


def zeroed(image, number):
    """`image` with cavern `number`'s bytes zero as far as the file reaches."""
    image = bytearray(image)
    first = (number - 1) * CAVERN
    end = min(len(image), first + CAVERN)
    image[first:end] = b"\0" * (end - first)
    return bytes(image)


def torn_vacate_35():
    """A vacate of cavern 35 cut short by a power cut: the page that holds
    its name and tunnel 1 zeroed, the next page (tunnel 2 on) and the cuts
    in caverns 33 and 34 not."""
    image = bytearray(chain_world(35, {33: [32, 34, 35], 35: [34, 33]}))
    first = 34 * CAVERN
    image[first:first + 2 * RECORD] = b"\0" * (2 * RECORD)
    return bytes(image)


def torn_build_18():
    """A BUILD into cavern 18 cut short by a power cut: its name, on the
    page below the boundary, written; tunnel 1 and the rest, on the next
    page, not; nor cavern 17's tunnel to it."""
    return bytes(put(chain_world(17), 17 * CAVERN, text_item("NEW")))


class TornStates(unittest.TestCase):
    """What a kill or a power cut inside a change leaves: check names it,
    mend settles each thing in one change and never undoes one."""

    def test_each_torn_state_is_named_and_mended_once(self):
        cut_in_5 = {5: [4, 6, 7, 8], 6: [5, 7], 7: [5, 6], 8: [5]}
        rows = [
            # (what, before, what check says, the lines of each change, after)
            # Cavern 1 leads twice to cavern 2, whose tunnels back lie after
            # its empty tunnel 1: cavern 1 would keep none if its tunnels
            # were cut, so cavern 2 is given both back, in one change.
            ("a vacant cavern led to twice, its tunnels back after tunnel 1",
             bytes(tunnels_world([[2, 2], [0, 1, 1]])),
             ["cavern 1, tunnel 1 (item 2): leads to cavern 2, which is vacant",
              "cavern 1, tunnel 2 (item 3): leads to cavern 2, which is vacant",
              "cavern 2, tunnel 2 (item 3): a tunnel after the empty tunnel 1",
              "cavern 2, tunnel 3 (item 4): a tunnel after the empty tunnel 1"],
             [["cavern 2, tunnel 1: to cavern 1 added", "cavern 2, tunnel 2: to cavern 1 added"]],
             with_tunnels(tunnels_world([[2, 2], [0, 1, 1]]), 2, [1, 1])),
            # "cut 5 2" torn: cavern 5 (slots 1 to 3 on one page, 4 to 6 on
            # the next) has its lower page written, [4, 7, 8] over [4, 6,
            # 7], its upper page not ([8, 0, 0]), and cavern 6 keeps its
            # tunnel back. The copy of 8 past the boundary is cut; the way
            # to 6 comes back.
            ("a cut torn in a cavern that crosses a page boundary",
             with_tunnels(chain_world(8, cut_in_5), 5, [4, 7, 8, 8]),
             ["caverns 5 and 6: 5 has no tunnels to 6, but 6 has 1 tunnel to 5",
              "caverns 5 and 8: 5 has 2 tunnels to 8, but 8 has 1 tunnel to 5"],
             [["cavern 5, tunnel 5: to cavern 6 added"], ["cavern 5, tunnel 4: to cavern 8 cut"]],
             with_tunnels(chain_world(8, cut_in_5), 5, [4, 7, 8, 6])),
            ("a vacate torn in a cavern that crosses a page boundary", torn_vacate_35(),
             ["cavern 33, tunnel 3 (item 4): leads to cavern 35, which is vacant",
              "cavern 34, tunnel 2 (item 3): leads to cavern 35, which is vacant",
              "cavern 35, tunnel 2 (item 3): a tunnel after the empty tunnel 1"],
             [["cavern 33, tunnel 3: to cavern 35 cut", "cavern 34, tunnel 2: to cavern 35 cut"],
              ["cavern 35: vacant, emptied of its creator, wall lines and tunnels after the empty tunnel 1"]],
             zeroed(with_tunnels(with_tunnels(torn_vacate_35(), 33, [32, 34]), 34, [33]), 35)),
            # A tunnel after a gap that the other end has its way back for
            # closes the gap; a copy of one before the gap is cleared.
            ("a tunnel after a gap, its way back counted", bytes(tunnels_world([[2, 0, 3], [1], [1]])),
             ["cavern 1, tunnel 3 (item 4): a tunnel after the empty tunnel 2",
              "cavern 3: cannot be reached from cavern 1",
              "caverns 1 and 3: 1 has no tunnels to 3, but 3 has 1 tunnel to 1"],
             [["cavern 1, tunnel 3: to cavern 3 moved to tunnel 2 (after the empty tunnel 2)"]],
             with_tunnels(tunnels_world([[2, 0, 3], [1], [1]]), 1, [2, 3])),
            ("a copy of a tunnel after a gap", bytes(tunnels_world([[2, 3, 0, 3], [1], [1]])),
             ["cavern 1, tunnel 4 (item 5): a tunnel after the empty tunnel 3"],
             [["cavern 1, tunnel 4: to cavern 3 cut (after the empty tunnel 3)"]],
             with_tunnels(tunnels_world([[2, 3, 0, 3], [1], [1]]), 1, [2, 3])),
            # Left as it is, a DIG to NEW would link into the vacant slot.
            ("a BUILD torn in a cavern that crosses a page boundary", torn_build_18(),
             ["cavern 18: vacant, but holds its name (mend empties it, as vacate does)"],
             [["cavern 18: vacant, emptied of its name"]], zeroed(torn_build_18(), 18)),
        ]
        for what, before, findings, changes, after in rows:
            with self.subTest(what), World(before) as world:
                checked = admin("check", cwd=world.folder)
                self.assertEqual((checked.returncode, checked.stdout.decode().splitlines()), (1, findings))
                lines = [line for change in changes for line in change]
                dry = admin("mend", "--dry-run", cwd=world.folder)
                self.assertEqual((dry.returncode, dry.stdout.decode().splitlines()), (0, lines))
                self.assertEqual(world.read(), before, "--dry-run wrote")
                # One flush for each change.
                done, calls = kill_points.calls_made([ADMIN, "mend"], world.folder, calls=("fdatasync",))
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(done.stdout.decode().splitlines(), lines)
                self.assertEqual(len(calls), len(changes))
                self.assertEqual(world.read(), after)
                self.assertEqual(admin("check", cwd=world.folder).returncode, 0)
                again = admin("mend", cwd=world.folder)
                self.assertEqual((again.returncode, again.stdout), (0, b""))


class RestoreRefusals(unittest.TestCase):
    def test_an_empty_copy_is_refused_unless_forced(self):
        # /proc/self/status says it is 0 bytes long and holds more: what is
        # read counts, and what it holds is no world.
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            empty = os.path.join(dest, "empty")
            open(empty, "wb").close()
            result = admin("restore", empty, cwd=world.folder)
            self.assertEqual((result.returncode, result.stderr), (1, b""))
            self.assertEqual(result.stdout.decode(),
                             "%s: empty; nothing restored (restore --force takes it all the same)\n" % empty)
            status = admin("restore", "/proc/self/status", cwd=world.folder)
            self.assertEqual(status.returncode, 1)
            self.assertIn(b"/proc/self/status: damaged; nothing restored", status.stdout)
            self.assertEqual(world.read(), bytes(sound_world()))
            self.assertEqual(os.listdir(world.folder), ["UMOOTX"])
            forced = admin("restore", "--force", empty, cwd=world.folder)
            self.assertEqual(forced.returncode, 0, forced.stderr)
            self.assertEqual(world.read(), b"")
            self.assertEqual(len(os.listdir(world.folder)), 2)


class OneSecond(unittest.TestCase):
    def test_backup_into_the_world_folder_then_restore(self):
        # The backup takes the dated name; restore's saved copy the next.
        saved = bytearray(sound_world())
        put(saved, item_offset(2, 9), text_item("SAVED"))
        with World(bytes(sound_world())) as world, tempfile.TemporaryDirectory() as dest:
            source = os.path.join(dest, "saved")
            with open(source, "wb") as f:
                f.write(saved)
            for _ in range(3):
                base = dated_names(1)[0]
                backup = admin("backup", ".", cwd=world.folder)
                restore = admin("restore", source, cwd=world.folder)
                if dated_names(1)[0] == base:
                    break
                with open(world.path, "wb") as f:
                    f.write(bytes(sound_world()))
                for name in os.listdir(world.folder):
                    if name != "UMOOTX":
                        os.remove(os.path.join(world.folder, name))
            self.assertEqual((backup.returncode, backup.stdout.decode()),
                             (0, "copied 5634 bytes to ./%s\n" % base))
            self.assertEqual((restore.returncode, restore.stderr), (0, b""))
            self.assertEqual(restore.stdout.decode(), "saved the world as it was to ./%s-2\n"
                                                      "restored 5634 bytes from %s\n" % (base, source))
            self.assertEqual(world.read(), bytes(saved))
            for name in (base, base + "-2"):
                with open(os.path.join(world.folder, name), "rb") as f:
                    self.assertEqual(f.read(), bytes(sound_world()))


if __name__ == "__main__":
    unittest.main()
