"""Two visitors in the same world at the same time, each step of one run
taken at a chosen point of the other's. After every interleaving the data
file must hold everything both of them stored, byte for byte as written out
by hand below."""

import unittest

import undermoot
import visitors
from fixtures import ATTIC, CELLAR, HALL, START, changed, check_shape, world_image
from transcripts import (BUILD_DONE, BUILD_NAME_QUESTION, BUILD_WORKS, DIG_DONE, DIG_WORKS, LINE_PROMPT,
                         NAME_NOT_FOUND, NO_ROCK, PROMPT, SIX_TUNNELS_HERE, WHICH_NUMBER, target_full,
                         tunnels, typed, view)


class Interleavings(unittest.TestCase):

    def setUp(self):
        self.world = undermoot.World(START)
        self.addCleanup(self.world.close)
        self.crowd = visitors.Crowd(self.world.folder)
        self.addCleanup(self.crowd.__exit__)

    def finish(self, *visitors_):
        for v in visitors_:
            v.leave()
        data = self.world.read()
        check_shape(self, data)
        return data

    def test_write_after_another_visitors_write_keeps_both(self):
        six = ["L1", "L2", "L3", "L4", "L5", "L6"]
        cases = [
            # (name, wall at start, B's entries, A's entries, wall at the end)
            ("one line each", ["OLD LINE"], ["B LINE"], ["A LINE"],
             ["OLD LINE", "B LINE", "A LINE"]),
            # B fills line 7, so A's entries scroll the wall as it is now.
            ("wall fills up", six, ["B1"], ["A1", "A2"],
             ["L3", "L4", "L5", "L6", "B1", "A1", "A2"]),
            # A stores nothing, but still writes the cavern back: as it is now.
            ("A only ends", ["OLD LINE"], ["B LINE"], [],
             ["OLD LINE", "B LINE"]),
        ]
        for name, wall, b_entries, a_entries, expected in cases:
            with self.subTest(name):
                with open(self.world.path, "wb") as f:
                    f.write(world_image((1, changed(HALL, wall=wall)), (2, CELLAR), (3, ATTIC)))
                with visitors.Crowd(self.world.folder) as crowd:
                    a, _ = crowd.start()
                    b, _ = crowd.start()
                    b.answers("WRITE", *b_entries, "END")
                    a.answers("WRITE", *a_entries, "END")
                    data = self.finish(a, b)
                self.assertEqual(data, world_image(
                    (1, changed(HALL, wall=expected)), (2, CELLAR), (3, ATTIC)))

    def test_each_writer_goes_on_from_the_wall_as_it_is(self):
        # A and B take turns, each with a copy that the other has changed
        # since; every line ends up on the wall, in the order stored.
        a, _ = self.crowd.start()
        b, _ = self.crowd.start()
        b.answers("WRITE", "B ONE", "END")
        a.answers("WRITE", "A ONE", "A TWO", "END")
        b.answers("WRITE", "B TWO", "END")
        a.answers("WRITE", "A THREE", "END")
        # Both now see every line in their next view.
        a.answer("MOVE")  # HALL's one tunnel, to CELLAR
        back = a.answers("MOVE", "1")  # and back
        self.assertIn(view("HALL", "ANN", ["OLD LINE", "B ONE", "A ONE", "A TWO", "B TWO", "A THREE"]) + PROMPT,
                      back)
        data = self.finish(a, b)
        self.assertEqual(data, world_image(
            (1, changed(HALL, wall=["OLD LINE", "B ONE", "A ONE", "A TWO", "B TWO", "A THREE"])),
            (2, CELLAR), (3, ATTIC)))

    def test_builds_at_the_same_time_take_different_caverns(self):
        # Both builders pass the search for rock (slot 4 is vacant) before
        # either of them writes.
        a, _ = self.crowd.start()
        b, _ = self.crowd.start()
        self.assertTrue(a.answer("BUILD").endswith(BUILD_NAME_QUESTION + LINE_PROMPT))
        self.assertTrue(b.answer("BUILD").endswith(BUILD_NAME_QUESTION + LINE_PROMPT))
        a.answer("A ROOM")
        b.answer("B ROOM")
        self.assertIn(BUILD_DONE, a.answer("ALICE"))
        self.assertIn(BUILD_DONE, b.answer("BOB"))

        # Each builder's new tunnel (the last one it lists: A's copy of HALL
        # is from before B's BUILD) leads to the cavern it named, with the
        # creator it gave.
        a_list = ["CELLAR", "A ROOM"]
        b_list = a_list + ["B ROOM"]
        for visitor, listed, name, creator in ((a, a_list, "A ROOM", "ALICE"),
                                               (b, b_list, "B ROOM", "BOB")):
            listing = visitor.answer("MOVE")
            self.assertIn(tunnels(*listed) + WHICH_NUMBER, listing)
            self.assertIn(view(name, creator), visitor.answer(str(len(listed))))

        data = self.finish(a, b)
        self.assertEqual(data, world_image(
            (1, changed(HALL, tunnels=[2, 4, 5])), (2, CELLAR), (3, ATTIC),
            (4, dict(name="A ROOM", tunnels=[1], creator="ALICE")),
            (5, dict(name="B ROOM", tunnels=[1], creator="BOB"))))

    def test_build_or_dig_after_another_visitors_change_keeps_it(self):
        # A has viewed HALL; B then changes HALL (lines on its wall, or a
        # tunnel to ATTIC); A's BUILD or DIG must keep what B stored and put
        # A's tunnel in the first slot that is free now.
        b_writes = ("writes", ["WRITE", "B ONE", "B TWO", "END"])
        b_digs = ("digs", ["DIG", "ATTIC"])
        a_builds = ("builds", ["BUILD", "A ROOM", "ANNA"], BUILD_DONE)
        a_digs = ("digs", ["DIG", "CELLAR"], DIG_DONE)
        a_room = dict(name="A ROOM", tunnels=[1], creator="ANNA")
        walled = ["OLD LINE", "B ONE", "B TWO"]
        cases = [
            (b_writes, a_builds, ((1, changed(HALL, tunnels=[2, 4], wall=walled)),
                                  (2, CELLAR), (3, ATTIC), (4, a_room))),
            (b_writes, a_digs, ((1, changed(HALL, tunnels=[2, 2], wall=walled)),
                                (2, changed(CELLAR, tunnels=[1, 3, 1])), (3, ATTIC))),
            (b_digs, a_builds, ((1, changed(HALL, tunnels=[2, 3, 4])), (2, CELLAR),
                                (3, changed(ATTIC, tunnels=[2, 1])), (4, a_room))),
            (b_digs, a_digs, ((1, changed(HALL, tunnels=[2, 3, 2])),
                              (2, changed(CELLAR, tunnels=[1, 3, 1])),
                              (3, changed(ATTIC, tunnels=[2, 1])))),
        ]
        for (b_name, b_steps), (a_name, a_steps, a_success), expected in cases:
            with self.subTest(b=b_name, a=a_name):
                with open(self.world.path, "wb") as f:
                    f.write(START)
                with visitors.Crowd(self.world.folder) as crowd:
                    a, _ = crowd.start()
                    b, _ = crowd.start()
                    b.answers(*b_steps)
                    self.assertIn(a_success, a.answers(*a_steps))
                    data = self.finish(a, b)
                self.assertEqual(data, world_image(*expected))

    def test_build_refuses_when_the_file_no_longer_allows_it(self):
        # A's first search passed; while A types the names, B takes what A
        # needs. A then gets the refusal after its rumble and writes nothing.
        # B digs HALL's sixth tunnel.
        five = changed(HALL, tunnels=[2, 2, 2, 2, 2])
        cellar = changed(CELLAR, tunnels=[1, 1, 1, 1, 3])
        full_hall = ((1, five), (2, cellar), (3, ATTIC))
        full_hall_after = ((1, changed(five, tunnels=[2] * 6)),
                           (2, changed(cellar, tunnels=[1, 1, 1, 1, 3, 1])), (3, ATTIC))
        # B builds on the last vacant slot, 50.
        crowded = ((1, HALL),) + tuple((n, dict(name="ROOM %d" % n, tunnels=[1]))
                                       for n in range(2, 50))
        crowded_after = ((1, changed(HALL, tunnels=[2, 50])),) + crowded[1:] + (
            (50, dict(name="B ROOM", tunnels=[1], creator="BOB")),)
        cases = [
            ("six tunnels", full_hall, ["DIG", "CELLAR"], SIX_TUNNELS_HERE, full_hall_after),
            ("no rock", crowded, ["BUILD", "B ROOM", "BOB"], NO_ROCK, crowded_after),
        ]
        for name, start, b_steps, refusal, expected in cases:
            with self.subTest(name):
                with open(self.world.path, "wb") as f:
                    f.write(world_image(*start))
                with visitors.Crowd(self.world.folder) as crowd:
                    a, _ = crowd.start()
                    b, _ = crowd.start()
                    a.answers("BUILD", "A ROOM")
                    b.answers(*b_steps)
                    self.assertEqual(a.answer("ANNA"), typed("ANNA") + BUILD_WORKS + refusal + PROMPT)
                    data = self.finish(a, b)
                self.assertEqual(data, world_image(*expected))

    def test_build_refused_after_its_rumble_may_be_tried_again(self):
        # The refusal leaves BUILD's once-per-visit flag clear.
        five = changed(HALL, tunnels=[2, 2, 2, 2, 2])
        cellar = changed(CELLAR, tunnels=[1, 1, 1, 1, 3])
        with open(self.world.path, "wb") as f:
            f.write(world_image((1, five), (2, cellar), (3, ATTIC)))
        a, _ = self.crowd.start()
        b, _ = self.crowd.start()
        a.answers("BUILD", "A ROOM")
        b.answers("DIG", "CELLAR")
        a.answer("ANNA")
        a.answers("MOVE", "1", "MOVE", "5")  # to CELLAR, then to ATTIC
        out = a.answers("BUILD", "A ROOM", "ANNA")
        self.assertIn(BUILD_DONE, out)
        data = self.finish(a, b)
        self.assertEqual(data, world_image(
            (1, changed(five, tunnels=[2] * 6)),
            (2, changed(cellar, tunnels=[1, 1, 1, 1, 3, 1])),
            (3, changed(ATTIC, tunnels=[2, 4])),
            (4, dict(name="A ROOM", tunnels=[3], creator="ANNA"))))

    def test_a_write_after_build_or_dig_goes_below_lines_stored_meanwhile(self):
        # A has seen HALL with two lines (its next line is 3); B then writes
        # two more. A's BUILD or DIG reads HALL again: its next WRITE must go
        # below B's lines, not over B's first one.
        a_room = dict(name="A ROOM", tunnels=[1], creator="ANNA")
        wall = ["L1", "L2", "B3", "B4", "A5"]
        cases = [
            ("BUILD", ["BUILD", "A ROOM", "ANNA"],
             ((1, changed(HALL, tunnels=[2, 4], wall=wall)), (2, CELLAR), (3, ATTIC), (4, a_room))),
            ("DIG", ["DIG", "CELLAR"],
             ((1, changed(HALL, tunnels=[2, 2], wall=wall)), (2, changed(CELLAR, tunnels=[1, 3, 1])),
              (3, ATTIC))),
        ]
        for name, a_steps, expected in cases:
            with self.subTest(name):
                with open(self.world.path, "wb") as f:
                    f.write(world_image((1, changed(HALL, wall=["L1", "L2"])), (2, CELLAR), (3, ATTIC)))
                with visitors.Crowd(self.world.folder) as crowd:
                    a, _ = crowd.start()
                    b, _ = crowd.start()
                    b.answers("WRITE", "B3", "B4", "END")
                    a.answers(*a_steps)
                    a.answers("WRITE", "A5", "END")
                    data = self.finish(a, b)
                self.assertEqual(data, world_image(*expected))

    def test_dig_checks_its_target_again_before_it_writes(self):
        # Between DIG's search and its writes another change comes (here by
        # a helper that holds the read lock, so that DIG's change waits for
        # it): the target filled up, or no longer bears the name. The
        # refusal comes after the rumble and nothing is written.
        full_attic = changed(ATTIC, tunnels=[2, 2, 2, 2, 2, 2])
        loft = changed(ATTIC, name="LOFT")
        cases = [
            ("the target filled up", full_attic, target_full("ATTIC")),
            ("the name is gone", loft, NAME_NOT_FOUND),
        ]
        for name, new_attic, refusal in cases:
            with self.subTest(name):
                with open(self.world.path, "wb") as f:
                    f.write(START)
                changed_image = world_image((1, HALL), (2, CELLAR), (3, new_attic))
                with visitors.Crowd(self.world.folder) as crowd, \
                        visitors.LockHolder(self.world.path) as holder:
                    a, _ = crowd.start()
                    a.answer("DIG")
                    holder.lock_shared()
                    a.send("ATTIC")
                    visitors.wait_until(lambda: visitors.waits_for_lock(a.pid, self.world.path),
                                        what="DIG's change waiting for the lock")
                    holder.write(2 * undermoot.CAVERN, changed_image[2 * undermoot.CAVERN:])
                    holder.unlock()
                    self.assertEqual(a.until_prompt(), typed("ATTIC") + DIG_WORKS + refusal + PROMPT)
                    data = self.finish(a)
                self.assertEqual(data, changed_image)


if __name__ == "__main__":
    unittest.main()
