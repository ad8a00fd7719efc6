"""A change killed by SIGKILL at each of its writes in turn (WRITE on a full
wall, BUILD, DIG): every cavern is byte for byte as before the change or as
after it, and every line another visitor stored before is still there; the
operator's mend then leaves a world that check finds sound, the world as it
was before the change or as it is after it."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import crash_states
import kill_points
from undermoot import BINARY, CAVERN, RECORD, answers, put_cavern, run

if not kill_points.have_strace():
    print("skipped: strace is not installed")
    sys.exit(77)
ADMIN = os.environ.get("UNDERMOOT_ADMIN", "")

# The other visitor's lines: a full wall in the hub, a line in each of the
# two caverns beside it.
WALL = ["L%d" % n for n in range(1, 8)]
OTHER_VISITOR = answers("NO", "WRITE", *WALL, "MOVE", "1", "WRITE", "ANNEX LINE", "END",
                        "MOVE", "1", "MOVE", "2", "WRITE", "CELLAR LINE", "END", "OUT")


def world_before():
    """Three caverns over rubble (every byte behind an item is 0xEE), and
    the other visitor's lines written into them by a run of the program."""
    image = bytearray(b"\xee" * (3 * CAVERN))
    put_cavern(image, 1, name="HUB", tunnels=[2, 3], creator="ANN")
    put_cavern(image, 2, name="ANNEX", tunnels=[1], creator="BOB")
    put_cavern(image, 3, name="CELLAR", tunnels=[1], creator="CY")
    folder = tempfile.mkdtemp(prefix="undermoot-")
    try:
        with open(os.path.join(folder, "UMOOTX"), "wb") as f:
            f.write(image)
        done = run(OTHER_VISITOR, folder)
        assert done.returncode == 0, done.stdout
        return kill_points.read(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def wall(image, number):
    """Cavern `number`'s wall lines as read, zeros past the end."""
    slot = kill_points.caverns(image)[number - 1]
    lines = []
    for line in range(7):
        at = (8 + line) * RECORD
        length = struct.unpack_from("<H", slot, at)[0]
        lines.append(slot[at + 2:at + 2 + length].decode("latin-1"))
    return lines


CHANGES = [
    # (what, answers, the lines of the other visitor kept by the change,
    #  by cavern, the calls that change the file)
    ("WRITE on a full wall", answers("NO", "WRITE", "NEW", "END", "OUT"),
     {1: WALL[1:], 2: ["ANNEX LINE"], 3: ["CELLAR LINE"]}, ["fallocate", "pwrite64"]),
    ("BUILD", answers("NO", "BUILD", "DEN", "CAL", "OUT"),
     {1: WALL, 2: ["ANNEX LINE"], 3: ["CELLAR LINE"]}, ["fallocate", "fallocate", "pwrite64", "pwrite64"]),
    ("DIG", answers("NO", "MOVE", "1", "DIG", "CELLAR", "OUT"),
     {1: WALL, 2: ["ANNEX LINE"], 3: ["CELLAR LINE"]}, ["fallocate", "fallocate", "pwrite64", "pwrite64"]),
]


def admin(*args, cwd):
    return subprocess.run([ADMIN, *args], cwd=cwd, capture_output=True, timeout=20)


class KilledChanges(unittest.TestCase):
    def setUp(self):
        self.before = world_before()
        self.assertEqual(wall(self.before, 1), WALL)

    def prepare(self):
        folder = tempfile.mkdtemp(prefix="undermoot-kill-")
        with open(os.path.join(folder, "UMOOTX"), "wb") as f:
            f.write(self.before)
        return folder

    def test_a_kill_at_every_write_leaves_every_cavern_before_or_after(self):
        before, prepare = self.before, self.prepare
        for what, keys, kept, calls in CHANGES:
            after = None
            made = None
            kills = 0
            for attempt in kill_points.each_kill(prepare, [BINARY], keys):
                with self.subTest(what, at=repr(attempt)):
                    now = kill_points.read(attempt.folder)
                    if attempt.point is None:
                        self.assertEqual(attempt.run.returncode, 0)
                        after = now
                        made = attempt.calls
                        self.assertNotEqual(after, before)
                    else:
                        kills += 1
                    self.assertEqual(kill_points.torn_caverns(before, after, now), [])
                    for number, lines in kept.items():
                        shown = wall(now, number)
                        for line in lines:
                            self.assertIn(line, shown, "cavern %d" % number)
            with self.subTest(what):
                # One write per cavern, after room for them all.
                self.assertEqual(made, calls)
                self.assertEqual(kills, len(calls))


    def test_mend_after_a_kill_leaves_the_world_before_or_after(self):
        before = kill_points.caverns(self.before)
        for what, keys, _, _ in CHANGES:
            after = None
            for attempt in kill_points.each_kill(self.prepare, [BINARY], keys):
                now = kill_points.read(attempt.folder)
                if attempt.point is None:
                    after = kill_points.caverns(now)
                with self.subTest(what, at=repr(attempt)):
                    mended = admin("mend", cwd=attempt.folder)
                    self.assertEqual(mended.returncode, 0, mended.stdout + mended.stderr)
                    checked = admin("check", cwd=attempt.folder)
                    self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                    self.assertIn(kill_points.caverns(kill_points.read(attempt.folder)), (before, after))


# Changes whose cavern crosses a page boundary, written in two parts: a kill
# between them leaves what a power cut would, which mend settles.
CROSSING = [
    # (what, world before, the command, its answers, whether it comes out
    #  as the world before or after, else as one that loses nothing of both)
    ("BUILD into 18", crash_states.world(17), [BINARY],
     crash_states.visit(crash_states.world(17), 17, "BUILD", "DEN", "CAL"), True),
    ("WRITE on the full wall of 13", crash_states.world(13, walls={13: crash_states.full_wall(13)}), [BINARY],
     crash_states.visit(crash_states.world(13), 13, "WRITE", "NEW", "END"), False),
    ("vacate 35", crash_states.world(35, extra=[(35, 30), (5, 35), (5, 20)]), [ADMIN, "vacate", "35"], None, True),
]


class KilledBetweenParts(unittest.TestCase):
    def test_mend_after_a_kill_between_the_parts_of_a_cavern(self):
        for what, before, argv, keys, whole in CROSSING:
            def prepare():
                folder = tempfile.mkdtemp(prefix="undermoot-kill-")
                with open(os.path.join(folder, "UMOOTX"), "wb") as f:
                    f.write(before)
                return folder
            after = None
            for attempt in kill_points.each_kill(prepare, argv, keys):
                with self.subTest(what, at=repr(attempt)):
                    if attempt.point is None:
                        after = kill_points.read(attempt.folder)
                        self.assertEqual(attempt.run.returncode, 0)
                        # Room for all, then the crossing cavern in two parts.
                        self.assertGreaterEqual(attempt.calls.count("pwrite64"), 2)
                    mended = admin("mend", cwd=attempt.folder)
                    self.assertEqual(mended.returncode, 0, mended.stdout + mended.stderr)
                    checked = admin("check", cwd=attempt.folder)
                    self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                    now = kill_points.read(attempt.folder)
                    if whole:
                        self.assertIn(crash_states.items_of(now),
                                      (crash_states.items_of(before), crash_states.items_of(after)))
                    else:
                        self.assertEqual(crash_states.lost_items(before, after, now), [])


if __name__ == "__main__":
    unittest.main()
