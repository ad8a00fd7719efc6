"""Visitors next to another process that holds the data file's lock: one in
the middle of writing a cavern, and one that dies holding it."""

import unittest

import texts
import undermoot
import visitors
from fixtures import ATTIC, CELLAR, HALL, START, changed, world_image
from transcripts import BUILD_DONE, DIG_DONE, FAREWELL, PROMPT, TUNNELS_HEAD, tunnel_line, typed, view
from undermoot import CAVERN, RECORD, answers, number_item, put_cavern, text_item

# The new HALL that the holder writes item by item: cavern 1's name,
# creator and wall lines 1 and 2.
NEW_HALL = changed(HALL, name="NEW HALL", creator="NEW ANN", wall=["NEW LINE 1", "NEW LINE 2"])
FIRST_HALF = [(0, text_item("NEW HALL")), (8 * RECORD, text_item("NEW LINE 1"))]
SECOND_HALF = [(7 * RECORD, text_item("NEW ANN")), (9 * RECORD, text_item("NEW LINE 2"))]

NEW_HALL_VIEW = view("NEW HALL", "NEW ANN", ["NEW LINE 1", "NEW LINE 2"]) + PROMPT


class HalfWrittenCavern(unittest.TestCase):
    """A reader never sees a cavern that is half written."""

    def setUp(self):
        self.world = undermoot.World(START)
        self.addCleanup(self.world.close)
        self.holder = visitors.LockHolder(self.world.path)
        self.addCleanup(self.holder.kill)
        self.crowd = visitors.Crowd(self.world.folder)
        self.addCleanup(self.crowd.__exit__)

    def write_half(self, items):
        for offset, item in items:
            self.holder.write(offset, item)

    def test_view_waits_for_the_whole_cavern(self):
        self.holder.lock()
        self.write_half(FIRST_HALF)
        visitor = visitors.Visitor(self.world.folder)
        self.crowd.visitors.append(visitor)
        visitor.until_prompt()
        visitor.send("NO")
        visitors.wait_until(lambda: visitors.waits_for_lock(visitor.pid, self.world.path),
                            what="the view waiting for the lock")
        # Stopped before it read the cavern: no part of the view shown yet.
        before = visitor.available()
        self.assertNotIn(texts.NOW_IN.encode("latin-1"), before)
        self.write_half(SECOND_HALF)
        self.holder.unlock()
        self.assertEqual(before + visitor.until_prompt(), typed("NO") + NEW_HALL_VIEW)
        visitor.leave()

    def test_write_waits_and_goes_onto_the_whole_new_wall(self):
        a, _ = self.crowd.start()  # has seen the old HALL
        self.holder.lock()
        self.write_half(FIRST_HALF)
        a.answers("WRITE", "A LINE")
        a.send("END")
        visitors.wait_until(lambda: visitors.waits_for_lock(a.pid, self.world.path),
                            what="WRITE waiting for the lock")
        self.write_half(SECOND_HALF)
        self.holder.unlock()
        self.assertTrue(a.until_prompt().endswith(PROMPT))
        a.leave()
        self.assertEqual(self.world.read(), world_image(
            (1, changed(NEW_HALL, wall=["NEW LINE 1", "NEW LINE 2", "A LINE"])),
            (2, CELLAR), (3, ATTIC)))


def tunnel_at(cavern, slot):
    return (cavern - 1) * CAVERN + slot * RECORD


HELD_ROOM = dict(name="HELD ROOM", tunnels=[1], creator="HOLDER")
# What the holder stores: a cavern 4 built from HALL, or a tunnel dug from
# HALL to ATTIC.
HOLDER_BUILDS = [(3 * CAVERN, bytes(put_cavern(bytearray(), 1, **HELD_ROOM))),
                 (tunnel_at(1, 2), number_item(4))]
HOLDER_DIGS = [(tunnel_at(1, 2), number_item(3)), (tunnel_at(3, 2), number_item(1))]


class CommandsWaitForTheLock(unittest.TestCase):
    """Each command's reads and writes wait while another process holds the
    lock, and then go on from what that process stored."""

    def test_each_section_waits_and_keeps_what_the_holder_stored(self):
        a_room = dict(name="A ROOM", tunnels=[1], creator="ANNA")
        after_build = ((1, changed(HALL, tunnels=[2, 4, 5])), (2, CELLAR), (3, ATTIC),
                       (4, HELD_ROOM), (5, a_room))
        cases = [
            # (name, answers before, holder's writes, the answer that must
            #  wait, answers after, output expected, the file at the end)
            ("MOVE's list", [], [(CAVERN, text_item("NEW CELLAR"))], "MOVE", [],
             TUNNELS_HEAD + tunnel_line(1, "NEW CELLAR"),
             ((1, HALL), (2, changed(CELLAR, name="NEW CELLAR")), (3, ATTIC))),
            ("BUILD's search", [], HOLDER_BUILDS, "BUILD", ["A ROOM", "ANNA"], BUILD_DONE, after_build),
            ("BUILD's writes", ["BUILD", "A ROOM"], HOLDER_BUILDS, "ANNA", [], BUILD_DONE, after_build),
            ("DIG", ["DIG"], HOLDER_DIGS, "CELLAR", [], DIG_DONE,
             ((1, changed(HALL, tunnels=[2, 3, 2])), (2, changed(CELLAR, tunnels=[1, 3, 1])),
              (3, changed(ATTIC, tunnels=[2, 1])))),
        ]
        for name, before, writes, waiting, after, expected_output, expected in cases:
            with self.subTest(name), undermoot.World(START) as world, \
                    visitors.LockHolder(world.path) as holder, \
                    visitors.Crowd(world.folder) as crowd:
                a, _ = crowd.start()
                a.answers(*before)
                holder.lock()
                for offset, item in writes:
                    holder.write(offset, item)
                a.send(waiting)
                visitors.wait_until(lambda: visitors.waits_for_lock(a.pid, world.path),
                                    what="%s waiting for the lock" % name)
                holder.unlock()
                out = a.until_prompt() + a.answers(*after)
                self.assertIn(expected_output, out)
                a.leave()
                self.assertEqual(world.read(), world_image(*expected))


class KilledLockHolder(unittest.TestCase):
    """A process killed while it holds the lock leaves nobody waiting."""

    def setUp(self):
        self.world = undermoot.World(START)
        self.addCleanup(self.world.close)

    def expect_line_stored(self):
        self.assertEqual(self.world.read(), world_image(
            (1, changed(HALL, wall=["OLD LINE", "AFTER KILL"])), (2, CELLAR), (3, ATTIC)))

    def test_waiting_visitor_goes_on_when_the_holder_is_killed(self):
        with visitors.LockHolder(self.world.path) as holder, \
                visitors.Crowd(self.world.folder) as crowd:
            holder.lock()
            visitor = visitors.Visitor(self.world.folder)
            crowd.visitors.append(visitor)
            visitor.until_prompt()
            visitor.send("NO")
            visitors.wait_until(lambda: visitors.waits_for_lock(visitor.pid, self.world.path),
                                what="the view waiting for the lock")
            holder.kill()
            self.assertIn(view("HALL", "ANN", ["OLD LINE"]), visitor.until_prompt(timeout=5))
            visitor.answers("WRITE", "AFTER KILL", "END")
            visitor.leave()
        self.expect_line_stored()

    def test_next_visitor_is_not_blocked_by_a_killed_holder(self):
        with visitors.LockHolder(self.world.path) as holder:
            holder.lock()
            holder.kill()
        done = self.world.visit(answers("NO", "WRITE", "AFTER KILL", "END", "OUT"), timeout=5)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.endswith(FAREWELL))
        self.expect_line_stored()


# The bytes whose locks order the runs: the world, the gate, and the first
# of the lanes (a run's lane is its process id modulo LANES).
WORLD, GATE, FIRST_LANE, LANES = 2 ** 62, 2 ** 62 + 1, 2 ** 62 + 16, 8


def same_lane_pair(path):
    """Two lock holders whose process ids share a lane (of nine, two must)."""
    by_lane = {}
    for _ in range(LANES + 1):
        holder = visitors.LockHolder(path)
        twin = by_lane.get(holder.pid % LANES)
        if twin is not None:
            for other in by_lane.values():
                if other is not twin:
                    other.kill()
            return twin, holder
        by_lane[holder.pid % LANES] = holder
    raise AssertionError("nine process ids in eight lanes, and no two in one")


class WriterPreference(unittest.TestCase):
    """A change that waits for readers to finish is not kept waiting by
    readers that come after it."""

    def setUp(self):
        self.world = undermoot.World(START)
        self.addCleanup(self.world.close)

    def test_a_change_asked_for_first_goes_before_a_read_asked_for_later(self):
        with visitors.LockHolder(self.world.path) as first_reader, \
                visitors.LockHolder(self.world.path) as later_reader, \
                visitors.Crowd(self.world.folder) as crowd:
            writer, _ = crowd.start()
            first_reader.lock_shared()
            writer.answers("WRITE", "A LINE")
            writer.send("END")
            visitors.wait_until(lambda: visitors.waits_for_lock(writer.pid, self.world.path),
                                what="the WRITE waiting for the reader")
            later_reader.ask("lock-shared")
            visitors.wait_until(lambda: visitors.waits_for_lock(later_reader.pid, self.world.path),
                                what="the later reader waiting behind the WRITE")
            first_reader.unlock()
            later_reader.done()
            # Granted only once the WRITE had stored its line.
            self.assertEqual(self.world.read(), world_image(
                (1, changed(HALL, wall=["OLD LINE", "A LINE"])), (2, CELLAR), (3, ATTIC)))
            self.assertTrue(writer.until_prompt().endswith(PROMPT))
            later_reader.unlock()
            writer.leave()

    def test_a_read_queued_in_a_lane_behind_a_change_goes_after_it(self):
        # One change holds the gate and waits for the world behind a reader;
        # a second holds its lane and the turn and waits at the gate; a read
        # that asks next in the same lane must go after the second change,
        # not beside it once the first change is done.
        with visitors.LockHolder(self.world.path) as reader, \
                visitors.LockHolder(self.world.path) as first:
            second, read = same_lane_pair(self.world.path)
            self.addCleanup(second.kill)
            self.addCleanup(read.kill)
            reader.lock_shared()
            lane = FIRST_LANE + read.pid % LANES
            for holder, command, byte, what in (
                    (first, "lock", WORLD, "the first change waiting for the world"),
                    (second, "lock", GATE, "the second change waiting at the gate"),
                    (read, "lock-shared", lane, "the read waiting in its lane")):
                holder.ask(command)
                visitors.wait_until(lambda: visitors.byte_waited_for(holder.pid) == byte, what=what)
            reader.unlock()
            first.done("lock")
            first.unlock()
            second.done("lock")
            self.assertFalse(read.replied(0.3), "the read got the world beside the second change")
            second.unlock()
            read.done("lock-shared")

    def test_a_killed_reader_and_killed_waiting_changes_block_nobody(self):
        with visitors.LockHolder(self.world.path) as reader, \
                visitors.LockHolder(self.world.path) as changer, \
                visitors.LockHolder(self.world.path) as queued, \
                visitors.Crowd(self.world.folder) as crowd:
            reader.lock_shared()
            changer.ask("lock")
            visitors.wait_until(lambda: visitors.byte_waited_for(changer.pid) == WORLD,
                                what="the change waiting for the reader")
            queued.ask("lock")
            visitors.wait_until(lambda: visitors.byte_waited_for(queued.pid) == GATE,
                                what="the next change waiting at the gate")
            # Killed while one holds the gate and waits for the world, and
            # the other holds its lane and the turn and waits at the gate: a
            # view goes ahead beside the reader.
            changer.kill()
            queued.kill()
            visitor, first_view = crowd.start()
            self.assertIn(view("HALL", "ANN", ["OLD LINE"]), first_view)
            # Killed while it holds the read lock: a change goes ahead.
            reader.kill()
            visitor.answers("WRITE", "AFTER KILL", "END")
            visitor.leave()
        self.assertEqual(self.world.read(), world_image(
            (1, changed(HALL, wall=["OLD LINE", "AFTER KILL"])), (2, CELLAR), (3, ATTIC)))


if __name__ == "__main__":
    unittest.main()
